// The Qt backend's slot in a build without it.
#include "platform/ui/qt_backend.h"

namespace kestrun {

bool QtBackendBuiltIn() { return false; }

std::unique_ptr<WindowSystem> MakeQtWindowSystem(int&, char**) {
  return nullptr;
}

}  // namespace kestrun
