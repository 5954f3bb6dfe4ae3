// Windows has no Qt module: the window system there is Win32's own
// (win32_window.h). The calls answer as for a build without the
// module.
#include "platform/ui/qt_backend.h"

namespace kestrun {

bool QtBackendBuiltIn() { return false; }

std::string DefaultQtModulePath() { return std::string(); }

QtModule LoadQtModule(const std::string&) {
  QtModule module;
  module.error = "this build has no Qt window module";
  return module;
}

}  // namespace kestrun
