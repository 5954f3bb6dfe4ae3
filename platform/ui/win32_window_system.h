// The Win32 backend of the window system: the dialog is the real dialog
// resource of the executable (DialogBoxParamA with the template's id), its
// progress bar the common control msctls_progress32, a message box
// MessageBoxA. On other systems there is no such backend (the _posix file
// says so).
//
// How the framework's messages travel: a message for the dialog itself that
// its message map may handle (WM_COMMAND, and the application's own messages
// from WM_USER up to WM_APP, such as the worker's completion notice) is sent
// or posted to the dialog's window under its own number, with
// ::SendMessageA or ::PostMessageA, and the dialog procedure hands it to the
// framework dialog's WindowProc (the reply of a sent one going back as the
// dialog's message result). Any other message, and every message for a
// control (the progress bar's PBM_SETRANGE and PBM_SETPOS), goes to the
// dialog's window wrapped in a private message from the WM_APP range, and
// the dialog procedure delivers it to its target. A sent message waits for
// the GUI thread, as a cross-thread SendMessage does. The progress bar's
// framework object keeps its range and position and has ShowProgress put
// them on the real control (PBM_SETRANGE32 and PBM_SETPOS), so the control
// shows what the framework holds.
//
// The dialog is centred on the screen's work area when it opens. A message
// box is owned by the dialog's window when its owner is the running dialog.
// A dialog that cannot be opened (no such resource in the executable, no
// display) makes RunModal return -1 after one line on the notes stream:
// "APPNAME: note: the dialog ID cannot be opened: error CODE".
//
// Thread rules: as WindowSystem. The GUI thread never waits for another one.
#ifndef KESTRUN_PLATFORM_UI_WIN32_WINDOW_SYSTEM_H_
#define KESTRUN_PLATFORM_UI_WIN32_WINDOW_SYSTEM_H_

#include <iosfwd>
#include <memory>
#include <string>

#include "platform/ui/window_system.h"

namespace kestrun {

// True when this build holds the Win32 backend (the Windows build).
bool Win32BackendBuiltIn();

// Registers the progress bar's window class (InitCommonControlsEx) and makes
// the backend; `appName` begins its notes, which go to `notes` (which must
// outlive the backend). Null when the build has no Win32 backend or the
// common controls cannot be registered.
std::unique_ptr<WindowSystem> MakeWin32WindowSystem(const std::string& appName,
                                                    std::ostream& notes);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_WIN32_WINDOW_SYSTEM_H_
