// The Win32 backend: the dialog is the executable's own dialog template
// (WindowLook::dialogId), run with DialogBoxParamA; its bar is the common
// control msctls_progress32 (WindowLook::barId). The worker sends
// PBM_SETRANGE32 and PBM_SETPOS to the bar itself, each waiting for the GUI
// thread as a cross-thread SendMessage does, and posts WM_DOWNLOAD_DONE to
// the dialog when the work has ended; the dialog closes on it. A message box
// is MessageBoxA owned by the dialog. Escape (IDCANCEL) and Close (WM_CLOSE)
// cancel; Enter does nothing.
//
// The dialog is centred on the screen's work area when it opens. A dialog
// that cannot be opened (no such template, no display) makes Run return -1
// after one line on the notes stream: "APPNAME: note: the dialog ID cannot
// be opened: error CODE". On other systems there is no such backend.
//
// Thread rules: as ProgressWindow. The GUI thread never waits for another
// one while the dialog runs.
#ifndef KESTRUN_PLATFORM_UI_WIN32_WINDOW_H_
#define KESTRUN_PLATFORM_UI_WIN32_WINDOW_H_

#include <iosfwd>
#include <memory>

#include "platform/ui/progress_window.h"

namespace kestrun {

// The completion notice: WM_USER + 1.
inline constexpr unsigned kWmDownloadDone = 0x0400 + 1;

// True when this build holds the Win32 backend (the Windows build).
bool Win32BackendBuiltIn();

// Registers the bar's window class (InitCommonControlsEx) and makes the
// window; its notes go to `notes`, which must outlive it. Null when the
// build has no Win32 backend or the common controls cannot be registered.
std::unique_ptr<ProgressWindow> MakeWin32Window(const WindowLook& look,
                                                std::ostream& notes);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_WIN32_WINDOW_H_
