// The window system behind the framework stand-in (CWinApp, CDialog,
// CWinThread, CProgressCtrl): the few things a backend provides. The text
// backend (text_window_system.h) and the Qt Widgets backend implement it; the
// framework classes and everything above them see only this interface.
//
// What a backend does not do: it keeps no dialog logic. Message handling
// (the dialog's message map, the progress bar's range and position) lives in
// the framework classes, which reach the backend's window only to show it.
//
// Thread rules: one thread, the GUI thread, runs RunModal; while it does,
// every Window's WindowProc runs on that thread only. SendMessage,
// PostMessage and MessageBox may be called from any thread (the loader's
// worker in practice; a message box also on the GUI thread). ShowProgress
// and EndModal are called on the GUI thread from inside a WindowProc. The
// GUI thread never waits for another thread.
#ifndef KESTRUN_PLATFORM_UI_WINDOW_SYSTEM_H_
#define KESTRUN_PLATFORM_UI_WINDOW_SYSTEM_H_

#include <string>
#include <vector>

#include "platform/ui/afx_types.h"

namespace kestrun {

// Something that receives window messages: a dialog or one of its controls.
class Window {
 public:
  virtual ~Window() = default;
  // Handles one message on the GUI thread and gives the reply.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// A dialog resource: what the dialog's window shows. Sizes and positions are
// in dialog units, as a resource file gives them; a backend scales them.
enum class ControlKind { kPushButton, kProgressBar, kStaticText };

struct DialogControl {
  int id = IDC_STATIC;
  ControlKind kind = ControlKind::kStaticText;
  std::string text;
  int x = 0, y = 0, width = 0, height = 0;
  bool visible = true;
  bool enabled = true;
};

struct DialogTemplate {
  UINT id = 0;
  std::string caption;
  int width = 0, height = 0;            // the window is centred when it opens
  std::vector<DialogControl> controls;  // in tab order

  // The control with `id`, or null.
  const DialogControl* Find(int controlId) const;
  // The text of the first static text control, or "" when there is none.
  std::string FirstStaticText() const;
};

// What a progress bar shows. Until its first range the bar runs from 0 to
// 100 and stands at 0, as the common control does.
struct ProgressState {
  int lower = 0;
  int upper = 100;
  int position = 0;
  bool operator==(const ProgressState&) const = default;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // On the calling thread, which becomes the GUI thread: opens the dialog's
  // window from `resource`, delivers WM_INITDIALOG to `dialog`, then handles
  // sent and posted messages until EndModal. Returns EndModal's result, or -1
  // (nothing shown) when a modal dialog is already running.
  virtual INT_PTR RunModal(Window& dialog, const DialogTemplate& resource) = 0;

  // Ends the running modal loop once the current message has been handled;
  // messages still queued are dropped. No effect when no loop runs.
  virtual void EndModal(Window& dialog, INT_PTR result) = 0;

  // Runs target.WindowProc on the GUI thread and returns its reply; from
  // another thread, waits until it has been handled. Returns 0 without
  // delivering when no modal loop runs, and 0 to a sender still waiting when
  // the loop ends.
  virtual LRESULT SendMessage(Window& target, UINT message, WPARAM wParam,
                              LPARAM lParam) = 0;

  // Queues the message for the GUI thread and returns at once. Returns false
  // (nothing queued) when no modal loop runs.
  virtual bool PostMessage(Window& target, UINT message, WPARAM wParam,
                           LPARAM lParam) = 0;

  // Shows `text` in a message box titled `caption` (style `type`, e.g.
  // MB_OK | MB_ICONEXCLAMATION), modal over `owner` when that is not null,
  // and returns the button that closed it (IDOK). It blocks the caller until
  // the user has dismissed the box. Called from the worker, while the GUI
  // thread goes on handling messages; called on the GUI thread itself (a
  // dialog that cannot start its worker), it runs the box there.
  virtual int MessageBox(Window* owner, const std::string& text,
                         const std::string& caption, UINT type) = 0;

  // The progress bar `controlId` of the running `dialog` now shows `state`.
  virtual void ShowProgress(Window& dialog, int controlId,
                            const ProgressState& state) = 0;
};

// The window system of the running program: set by AfxWinMain (or by a test)
// before any window is made, and cleared after the last one is gone. Null
// when none is set.
WindowSystem* AfxGetWindowSystem();
void AfxSetWindowSystem(WindowSystem* system);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_WINDOW_SYSTEM_H_
