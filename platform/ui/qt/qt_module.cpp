// The Qt module's entry point (platform/ui/qt_backend.h): the one symbol the
// program looks up in the module.
#include <QApplication>

#include <memory>
#include <type_traits>

#include "platform/ui/qt/display_probe.h"
#include "platform/ui/qt/qt_window.h"
#include "platform/ui/qt_backend.h"

extern "C" __attribute__((visibility("default")))
std::unique_ptr<kestrun::ProgressWindow>
kestrun_make_qt_window(int& argc, char** argv,
                       const kestrun::WindowLook& look) {
  // Qt would end the process if it could not start its platform; the
  // program falls back to the text backend instead.
  if (!kestrun::QtPlatformStarts(argc, argv)) return nullptr;
  return std::make_unique<kestrun::QtWindow>(
      std::make_unique<QApplication>(argc, argv), look);
}

// The entry point has the type the program calls it by.
static_assert(std::is_same_v<decltype(&kestrun_make_qt_window),
                             kestrun::QtModuleEntry>);
