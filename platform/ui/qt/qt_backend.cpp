// The Qt backend's slot, filled: this build holds the Qt window system.
#include <QApplication>

#include "platform/ui/qt/display_probe.h"
#include "platform/ui/qt/qt_window_system.h"
#include "platform/ui/qt_backend.h"

namespace kestrun {

bool QtBackendBuiltIn() { return true; }

std::unique_ptr<WindowSystem> MakeQtWindowSystem(int& argc, char** argv) {
  // Qt would end the process if it could not start its platform; the caller
  // falls back to the text backend instead.
  if (!QtPlatformStarts(argc, argv)) return nullptr;
  return std::make_unique<QtWindowSystem>(
      std::make_unique<QApplication>(argc, argv));
}

}  // namespace kestrun
