// Linux has no Win32 window system: its windows are Qt's (qt_backend.h).
#include "platform/ui/win32_window_system.h"

namespace kestrun {

bool Win32BackendBuiltIn() { return false; }

std::unique_ptr<WindowSystem> MakeWin32WindowSystem(const std::string&,
                                                    std::ostream&) {
  return nullptr;
}

}  // namespace kestrun
