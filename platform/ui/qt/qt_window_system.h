// QtWindowSystem: the window system on Qt 6 Widgets. The QApplication lives
// on the thread that made it, the GUI thread; every widget is made, changed
// and destroyed there. A modal dialog is a TemplateDialog run in a local
// event loop; a message box is a QMessageBox with the warning icon and one OK
// button, modal over the dialog.
//
// Other threads reach the GUI thread only through queued calls:
//   SendMessage  queues the call and waits for its reply; from the GUI
//                thread itself it is a plain call;
//   PostMessage  queues the call and returns;
//   MessageBox   queues a call that runs the box, and waits until the user
//                has dismissed it (the GUI thread keeps handling events in
//                the box's own loop meanwhile).
// When the modal loop ends, calls still queued are dropped and their senders
// answered at once (0, or, for a message box never shown, its text on
// standard error): a message that arrives after its dialog is gone reaches
// nothing, as a message to a destroyed window does.
//
// Thread rules: construct, destroy, RunModal, EndModal and ShowProgress on
// the GUI thread; SendMessage, PostMessage and MessageBox from any thread.
// The GUI thread never waits for another thread.
#ifndef KESTRUN_PLATFORM_UI_QT_QT_WINDOW_SYSTEM_H_
#define KESTRUN_PLATFORM_UI_QT_QT_WINDOW_SYSTEM_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/ui/window_system.h"

class QApplication;
class QEventLoop;
class QObject;

namespace kestrun {

class TemplateDialog;

class QtWindowSystem final : public WindowSystem {
 public:
  // Takes the application made on the calling thread, which becomes the GUI
  // thread.
  explicit QtWindowSystem(std::unique_ptr<QApplication> application);
  ~QtWindowSystem() override;
  QtWindowSystem(const QtWindowSystem&) = delete;
  QtWindowSystem& operator=(const QtWindowSystem&) = delete;

  INT_PTR RunModal(Window& dialog, const DialogTemplate& resource) override;
  void EndModal(Window& dialog, INT_PTR result) override;
  LRESULT SendMessage(Window& target, UINT message, WPARAM wParam,
                      LPARAM lParam) override;
  bool PostMessage(Window& target, UINT message, WPARAM wParam,
                   LPARAM lParam) override;
  int MessageBox(Window* owner, const std::string& text,
                 const std::string& caption, UINT type) override;
  void ShowProgress(Window& dialog, int controlId,
                    const ProgressState& state) override;

  // The window of the running modal dialog, or null. GUI thread.
  TemplateDialog* ActiveDialog() const { return dialog_; }

 private:
  // A call waiting for the GUI thread, and its sender waiting for it.
  struct Pending {
    const std::function<LRESULT()>* work;
    bool started = false;  // the GUI thread has taken it
    bool done = false;
    LRESULT value = 0;
  };

  bool OnGuiThread() const;
  // Runs `work` on the GUI thread while the modal loop runs and waits for
  // it; nullopt when it was dropped (no loop, or the loop ended first).
  std::optional<LRESULT> CallOnGuiThread(const std::function<LRESULT()>& work);
  // On the GUI thread: runs the pending call `id` unless it was dropped.
  void RunPending(std::uint64_t id);
  // Answers every sender whose call has not started. With mutex_ held.
  void DropPending();
  // Shows the box and waits for the user. GUI thread.
  int ExecMessageBox(Window* owner, const std::string& text,
                     const std::string& caption, UINT type);

  std::unique_ptr<QApplication> application_;
  std::thread::id guiThread_;
  std::unique_ptr<QObject> receiver_;  // lives on the GUI thread

  // Shared with the senders.
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  bool accepting_ = false;        // a modal loop runs and has not been ended
  std::uint64_t loopNumber_ = 0;  // counts modal loops; posts carry theirs
  std::uint64_t lastCall_ = 0;
  std::map<std::uint64_t, Pending*> pending_;

  // GUI thread only.
  bool inModal_ = false;
  bool ended_ = false;
  INT_PTR result_ = 0;
  Window* dialogWindow_ = nullptr;
  TemplateDialog* dialog_ = nullptr;
  QEventLoop* loop_ = nullptr;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_QT_QT_WINDOW_SYSTEM_H_
