// RecordingWindowSystem: a window system for tests. Its modal loop is the
// real ModalLoop, so sent messages are handled on the thread that runs the
// dialog and the sender waits; message boxes and progress updates are
// recorded instead of shown, and every posted message is recorded too.
//
// Thread rules: as WindowSystem; the records are read with the accessors,
// which copy them under the lock.
#ifndef KESTRUN_PLATFORM_UI_RECORDING_WINDOW_SYSTEM_H_
#define KESTRUN_PLATFORM_UI_RECORDING_WINDOW_SYSTEM_H_

#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/modal_loop.h"
#include "platform/ui/window_system.h"

namespace kestrun {

class RecordingWindowSystem final : public WindowSystem {
 public:
  struct Box {
    Window* owner;
    std::string text;
    std::string caption;
    UINT type;
  };
  struct Progress {
    Window* dialog;
    int controlId;
    ProgressState state;
  };
  struct Posted {
    Window* target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool queued;  // false when no loop ran to take it
  };

  INT_PTR RunModal(Window& dialog, const DialogTemplate& resource) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++modalRuns_;
      lastResource_ = resource;
    }
    return loop_.Run([&dialog] { dialog.WindowProc(WM_INITDIALOG, 0, 0); });
  }
  void EndModal(Window&, INT_PTR result) override { loop_.End(result); }
  LRESULT SendMessage(Window& target, UINT message, WPARAM wParam,
                      LPARAM lParam) override {
    return loop_.Send(target, message, wParam, lParam);
  }
  bool PostMessage(Window& target, UINT message, WPARAM wParam,
                   LPARAM lParam) override {
    bool queued = loop_.Post(target, message, wParam, lParam);
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(Posted{&target, message, wParam, lParam, queued});
    return queued;
  }
  int MessageBox(Window* owner, const std::string& text,
                 const std::string& caption, UINT type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    boxes_.push_back(Box{owner, text, caption, type});
    return IDOK;
  }
  void ShowProgress(Window& dialog, int controlId,
                    const ProgressState& state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(Progress{&dialog, controlId, state});
  }

  ModalLoop& loop() { return loop_; }

  std::vector<Box> boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }
  std::vector<Progress> progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  std::vector<Posted> posted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
  }
  int modalRuns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return modalRuns_;
  }
  DialogTemplate lastResource() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastResource_;
  }

 private:
  ModalLoop loop_;
  mutable std::mutex mutex_;
  std::vector<Box> boxes_;
  std::vector<Progress> progress_;
  std::vector<Posted> posted_;
  int modalRuns_ = 0;
  DialogTemplate lastResource_;
};

// Makes `system` the window system while it lives.
class ScopedWindowSystem {
 public:
  explicit ScopedWindowSystem(WindowSystem* system)
      : previous_(AfxGetWindowSystem()) {
    AfxSetWindowSystem(system);
  }
  ~ScopedWindowSystem() { AfxSetWindowSystem(previous_); }
  ScopedWindowSystem(const ScopedWindowSystem&) = delete;
  ScopedWindowSystem& operator=(const ScopedWindowSystem&) = delete;

 private:
  WindowSystem* previous_;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_RECORDING_WINDOW_SYSTEM_H_
