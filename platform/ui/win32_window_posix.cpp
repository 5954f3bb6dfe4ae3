// Linux has no Win32 window: its windows are Qt's (qt_backend.h).
#include "platform/ui/win32_window.h"

namespace kestrun {

bool Win32BackendBuiltIn() { return false; }

std::unique_ptr<ProgressWindow> MakeWin32Window(const WindowLook&,
                                                std::ostream&) {
  return nullptr;
}

}  // namespace kestrun
