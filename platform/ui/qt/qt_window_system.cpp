/*
 * Runs modal dialogs and message boxes on the thread that built the window system, and brings
 * other threads' calls there as events queued on a receiver object. Calls that need an answer wait
 * in pending_ until RunPending has run them or DropPending gives them up; posts and progress
 * updates do not wait. mutex_ guards accepting_, loopNumber_, lastCall_ and pending_, while the
 * dialog, its loop and its result belong to the GUI thread alone.
 */
#include "platform/ui/qt/qt_window_system.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <cstdio>
#include <utility>

#include "platform/ui/qt/template_dialog.h"
#include "platform/ui/text_window_system.h"

namespace kestrun {
namespace {

// The icon bits of a message box style.
constexpr UINT kIconMask = 0x000000F0u;

// A style of 0x31 is masked to 0x30, MB_ICONEXCLAMATION, and gets the warning icon; other icon
// values show none.
QMessageBox::Icon IconOf(UINT type) {
  return (type & kIconMask) == MB_ICONEXCLAMATION ? QMessageBox::Warning
                                                  : QMessageBox::NoIcon;
}

}  // namespace

QtWindowSystem::QtWindowSystem(std::unique_ptr<QApplication> application)
    : application_(std::move(application)),
      guiThread_(std::this_thread::get_id()),
      receiver_(std::make_unique<QObject>()) {
  // The dialog closing is not the end of the program: its caller decides.
  QApplication::setQuitOnLastWindowClosed(false);
}

QtWindowSystem::~QtWindowSystem() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    DropPending();
  }
  // Qt discards events still queued for a destroyed object, so no queued call can run on this
  // system afterwards. The receiver goes while the application still exists.
  receiver_.reset();
  application_.reset();
}

bool QtWindowSystem::OnGuiThread() const {
  return std::this_thread::get_id() == guiThread_;
}

INT_PTR QtWindowSystem::RunModal(Window& dialog,
                                 const DialogTemplate& resource) {
  if (!OnGuiThread() || inModal_) return -1;
  inModal_ = true;
  ended_ = false;
  result_ = 0;
  auto window = std::make_unique<TemplateDialog>(resource);
  dialog_ = window.get();
  dialogWindow_ = &dialog;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = true;
    // A post left over from an earlier dialog carries a lower number and is discarded when its
    // event runs.
    ++loopNumber_;
  }

  // Calls are already accepted here, so a worker started by this handler can send at once; its
  // calls run when the loop starts.
  dialog.WindowProc(WM_INITDIALOG, 0, 0);
  // The handler may already have ended the dialog. There was no loop to exit then, so none may be
  // entered now.
  if (!ended_) {
    window->show();
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
  }
  window->hide();

  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    // After EndModal little is left to drop, but a loop that stopped another way, such as the
    // application quitting, must still release its waiting senders.
    DropPending();
  }
  dialog_ = nullptr;
  dialogWindow_ = nullptr;
  window.reset();
  inModal_ = false;
  return result_;
}

void QtWindowSystem::EndModal(Window& dialog, INT_PTR result) {
  if (!OnGuiThread()) {
    // The loop and its widgets belong to the GUI thread: end it there.
    QMetaObject::invokeMethod(
        receiver_.get(), [this, &dialog, result] { EndModal(dialog, result); },
        Qt::QueuedConnection);
    return;
  }
  // The first end wins: a repeated one, or one that names another dialog, leaves the result as it
  // is.
  if (!inModal_ || ended_ || &dialog != dialogWindow_) return;
  ended_ = true;
  result_ = result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    DropPending();
  }
  if (loop_ != nullptr) loop_->exit(0);
}

LRESULT QtWindowSystem::SendMessage(Window& target, UINT message, WPARAM wParam,
                                    LPARAM lParam) {
  // Called directly, because waiting for an event that this same thread has to run would never
  // end.
  if (OnGuiThread()) {
    if (!inModal_ || ended_) return 0;
    return target.WindowProc(message, wParam, lParam);
  }
  std::function<LRESULT()> work = [&target, message, wParam, lParam] {
    return target.WindowProc(message, wParam, lParam);
  };
  return CallOnGuiThread(work).value_or(0);
}

bool QtWindowSystem::PostMessage(Window& target, UINT message, WPARAM wParam,
                                 LPARAM lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!accepting_) return false;
  std::uint64_t loopNumber = loopNumber_;
  // `target` is not touched unless its loop still runs, so a post that
  // outlives its dialog reaches nothing.
  QMetaObject::invokeMethod(
      receiver_.get(),
      [this, loopNumber, &target, message, wParam, lParam] {
        {
          // Held for the check only: the handler may itself post or end the dialog, which locks
          // mutex_ again.
          std::lock_guard<std::mutex> check(mutex_);
          if (!accepting_ || loopNumber_ != loopNumber) return;
        }
        target.WindowProc(message, wParam, lParam);
      },
      Qt::QueuedConnection);
  return true;
}

int QtWindowSystem::MessageBox(Window* owner, const std::string& text,
                               const std::string& caption, UINT type) {
  if (OnGuiThread()) return ExecMessageBox(owner, text, caption, type);
  // Capturing by reference works because CallOnGuiThread returns only once the work has finished
  // or has been dropped unstarted.
  std::function<LRESULT()> work = [&] {
    return static_cast<LRESULT>(ExecMessageBox(owner, text, caption, type));
  };
  if (std::optional<LRESULT> button = CallOnGuiThread(work)) {
    return static_cast<int>(*button);
  }
  // No dialog runs, so nothing on the GUI thread would show the box: the
  // message still reaches the user, on standard error.
  std::fputs(MessageBoxLine(caption, text).c_str(), stderr);
  std::fflush(stderr);
  return IDOK;
}

void QtWindowSystem::ShowProgress(Window& dialog, int controlId,
                                  const ProgressState& state) {
  if (!OnGuiThread()) {
    QMetaObject::invokeMethod(
        receiver_.get(),
        [this, &dialog, controlId, state] {
          ShowProgress(dialog, controlId, state);
        },
        Qt::QueuedConnection);
    return;
  }
  // The addresses are compared, not followed, so an update that arrives after its dialog has
  // closed is ignored without touching it.
  if (dialog_ != nullptr && &dialog == dialogWindow_) {
    dialog_->ShowProgress(controlId, state);
  }
}

std::optional<LRESULT> QtWindowSystem::CallOnGuiThread(
    const std::function<LRESULT()>& work) {
  // Lives on the caller's stack, so its entry in pending_ must be gone before this method returns;
  // RunPending and DropPending erase it in the same locked step that sets done.
  Pending pending{&work};
  std::unique_lock<std::mutex> lock(mutex_);
  if (!accepting_) return std::nullopt;
  std::uint64_t id = ++lastCall_;
  pending_[id] = &pending;
  // Queued with the lock held: the destructor needs that lock before it destroys the receiver, so
  // the receiver still exists here.
  QMetaObject::invokeMethod(
      receiver_.get(), [this, id] { RunPending(id); }, Qt::QueuedConnection);
  answered_.wait(lock, [&pending] { return pending.done; });
  // Done but never started means DropPending gave the call up.
  if (!pending.started) return std::nullopt;
  return pending.value;
}

// Finds the call by number rather than by pointer, since a dropped call's Pending has vanished
// with its sender's stack frame.
void QtWindowSystem::RunPending(std::uint64_t id) {
  const std::function<LRESULT()>* work = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // dropped: its loop has ended
    // From here DropPending passes this call over, so its sender keeps waiting while the unlocked
    // work below uses the sender's data.
    it->second->started = true;
    work = it->second->work;
  }
  LRESULT value = (*work)();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A started call is never dropped, so it is still here.
    auto it = pending_.find(id);
    it->second->value = value;
    it->second->done = true;
    // Erased before the lock is released, because the sender may then wake and destroy the
    // Pending.
    pending_.erase(it);
  }
  answered_.notify_all();
}

void QtWindowSystem::DropPending() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    // This happens when the handler of a sent message ends the dialog: its own sender still gets
    // the handler's reply, while calls behind it get none. The caller must hold mutex_.
    if (it->second->started) {
      ++it;
      continue;
    }
    it->second->done = true;
    it = pending_.erase(it);
  }
  answered_.notify_all();
}

int QtWindowSystem::ExecMessageBox(Window* owner, const std::string& text,
                                   const std::string& caption, UINT type) {
  // An owner other than the running dialog has no widget here, so its box gets no parent.
  QWidget* parent = owner != nullptr && owner == dialogWindow_ ? dialog_
                                                               : nullptr;
  QMessageBox box(parent);
  box.setIcon(IconOf(type));
  box.setWindowTitle(QString::fromStdString(caption));
  // Keeps Qt from reading angle brackets in a message as formatting.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  // Escape counts as OK too, which agrees with the fixed IDOK returned below.
  box.setEscapeButton(QMessageBox::Ok);
  // Over its dialog, the box blocks that window only; without one, the
  // whole application.
  box.setWindowModality(parent != nullptr ? Qt::WindowModal
                                          : Qt::ApplicationModal);
  box.exec();
  return IDOK;
}

}  // namespace kestrun
