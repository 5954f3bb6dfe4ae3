// CWnd: a window of the framework stand-in, the base of the dialog and of its
// controls. A CWnd has a window (and its messages a destination) from the
// moment the framework creates it until it is destroyed; outside that span
// SendMessage and PostMessage reach nothing and give 0, as they do for a
// window handle that no longer exists.
//
// Messages are handled by WindowProc on the GUI thread; the message map of a
// class routes a message number to a handler. SendMessage and PostMessage may
// be called from any thread: they go through the window system.
#ifndef KESTRUN_PLATFORM_UI_WND_H_
#define KESTRUN_PLATFORM_UI_WND_H_

#include <atomic>
#include <cstddef>

#include "platform/ui/afx_types.h"
#include "platform/ui/window_system.h"

namespace kestrun {

class CWnd;

// One entry of a message map: a message number and its handler.
struct MessageMapEntry {
  UINT message;
  LRESULT (*handler)(CWnd& window, WPARAM wParam, LPARAM lParam);
};

// A class's message map; `base` is the map of its base class (or null).
struct MessageMap {
  const MessageMap* base;
  const MessageMapEntry* entries;
  std::size_t count;
};

// The handler of a message map entry: calls Handler on the window, which is
// a T. Written in a message map as MessageHandler<CMyDlg, &CMyDlg::OnThing>.
template <class T, LRESULT (T::*Handler)(WPARAM, LPARAM)>
LRESULT MessageHandler(CWnd& window, WPARAM wParam, LPARAM lParam) {
  return (static_cast<T&>(window).*Handler)(wParam, lParam);
}

class CWnd : public Window {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // Delivers the message to this window and waits for the reply; 0 when the
  // window does not exist.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Queues the message for this window; FALSE when the window does not exist.
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // Looks the message up in the message maps, most derived first, and runs
  // its handler; 0 for a message no map names.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // True while the window exists.
  bool HasWindow() const { return m_pSystem.load() != nullptr; }
  int GetDlgCtrlID() const { return m_nID; }
  CWnd* GetParent() const { return m_pParentWnd; }

 protected:
  // The class's own message map, or null when it has none.
  virtual const MessageMap* GetMessageMap() const { return nullptr; }

  // The window system that shows this window, or null when it does not exist.
  WindowSystem* GetWindowSystem() const { return m_pSystem.load(); }

  // The framework makes and destroys the window. Called on the GUI thread.
  void AttachWindow(WindowSystem* system, CWnd* parent, int controlId);
  void DetachWindow();

 private:
  friend class CDialog;

  // Atomic: read by the worker when it sends or posts, written by the GUI
  // thread when the window is made or destroyed.
  std::atomic<WindowSystem*> m_pSystem{nullptr};
  CWnd* m_pParentWnd = nullptr;
  int m_nID = 0;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_WND_H_
