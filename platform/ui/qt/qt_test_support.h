// Helpers for the Qt backend's tests: an application on the offscreen
// platform, and environment variables set for one test.
//
// Thread rules: the test's main thread, which becomes the GUI thread.
#ifndef KESTRUN_PLATFORM_UI_QT_QT_TEST_SUPPORT_H_
#define KESTRUN_PLATFORM_UI_QT_QT_TEST_SUPPORT_H_

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

namespace kestrun {

// Sets (or, with nullopt, unsets) an environment variable until the end of
// the scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, std::optional<std::string> value)
      : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnvironment() { Set(old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

// The arguments every test application starts with; they outlive it.
inline int& TestArgc() {
  static int argc = 1;
  return argc;
}
inline char** TestArgv() {
  static char name[] = "kestrun";
  static char* argv[] = {name, nullptr};
  return argv;
}

// A QApplication on the offscreen platform, whatever the environment says.
inline std::unique_ptr<QApplication> MakeOffscreenApplication() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TestArgc() = 1;
  return std::make_unique<QApplication>(TestArgc(), TestArgv());
}

// Polls a condition from the GUI thread's event loop, whichever loop runs
// it: the dialog's own, or a message box's opened inside it (where a
// blocking wait in the test would stop the very loop that must go on).
class Poller {
 public:
  static constexpr int kIntervalMs = 5;
  static constexpr int kLimitMs = 30000;  // a guard against a hung test only

  // Runs `then` once `ready` gives true.
  void When(std::function<bool()> ready, std::function<void()> then) {
    ready_ = std::move(ready);
    then_ = std::move(then);
    clock_.start();
    timer_.setInterval(kIntervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

 private:
  void Poll() {
    if (ready_()) {
      timer_.stop();
      then_();
      return;
    }
    if (clock_.elapsed() > kLimitMs) {
      timer_.stop();
      ADD_FAILURE() << "the awaited state never came";
      // Let whatever waits on a modal window go on, so the test ends.
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    }
  }

  QTimer timer_;
  QElapsedTimer clock_;
  std::function<bool()> ready_;
  std::function<void()> then_;
};

// Opens once and stays open: a worker thread waits at it while the test
// looks at the window.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_QT_QT_TEST_SUPPORT_H_
