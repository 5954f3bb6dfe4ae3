/*
 * Measures the work area and the window's outer frame, then moves the top-left corner so that the
 * margins match.
 */
#include "platform/windows_api.h"

#include "platform/ui/centre_win32.h"

namespace kestrun {

void CentreOnWorkArea(::HWND window) {
  ::RECT area;
  ::RECT frame;
  if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0) ||
      !::GetWindowRect(window, &frame)) {
    return;
  }
  // A 400 wide frame in a work area from 0 to 1920 gets left = 760.
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  ::SetWindowPos(window, nullptr,
                 area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace kestrun
