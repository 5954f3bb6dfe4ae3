// Windows: no Qt module; the window is Win32's own (win32_window_win32.cpp).
#include "platform/ui/ui_backend.h"

namespace kestrun {

bool QtBackendBuiltIn() { return false; }

std::string DefaultQtModulePath() { return std::string(); }

QtModule LoadQtModule(const std::string&) {
  QtModule module;
  module.error = "this build has no Qt window module";
  return module;
}

}  // namespace kestrun
