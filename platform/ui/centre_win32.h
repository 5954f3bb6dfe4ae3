// Placing the program's own windows as Windows programs place theirs: in the
// middle of the screen's work area (the screen without the taskbar). For the
// Windows build only; include platform/windows_api.h first.
//
// Thread rules: the thread that owns the window.
#ifndef KESTRUN_PLATFORM_UI_CENTRE_WIN32_H_
#define KESTRUN_PLATFORM_UI_CENTRE_WIN32_H_

namespace kestrun {

// Moves `window` (its size kept) to the middle of the work area; a window
// or work area that cannot be measured stays where it is.
void CentreOnWorkArea(::HWND window);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_CENTRE_WIN32_H_
