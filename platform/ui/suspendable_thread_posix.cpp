/*
 * Runs a body on a std::thread that first waits under a mutex until its suspend count is 0. Start
 * builds the object before launching the thread, so the count is set when Main reads it. Resume
 * lowers the count and wakes the waiter, and Join blocks until the body returns.
 */
#include "platform/ui/suspendable_thread.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrun {
namespace {

// A std::thread that waits on a condition until its suspend count is 0.
class PosixSuspendableThread final : public SuspendableThread {
 public:
  PosixSuspendableThread(std::function<void()> body, bool suspended)
      : body_(std::move(body)), suspendCount_(suspended ? 1 : 0) {}

  // Destroying a std::thread that is still joinable would terminate the process.
  ~PosixSuspendableThread() override { Join(); }

  // Throws std::system_error when no thread can be started.
  void Launch() { thread_ = std::thread(&PosixSuspendableThread::Main, this); }

  DWORD Resume() override {
    std::lock_guard<std::mutex> lock(mutex_);
    DWORD previous = suspendCount_;
    if (suspendCount_ > 0) --suspendCount_;
    if (suspendCount_ == 0) resumed_.notify_all();
    return previous;
  }

  bool IsSuspended() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return suspendCount_ > 0;
  }

  void Join() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Main() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      resumed_.wait(lock, [this] { return suspendCount_ == 0; });
    }
    // Runs with the lock released, so Resume and IsSuspended do not block for as long as the body
    // runs.
    body_();
  }

  std::function<void()> body_;
  mutable std::mutex mutex_;
  std::condition_variable resumed_;
  DWORD suspendCount_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SuspendableThread> SuspendableThread::Start(
    std::function<void()> body, bool suspended) {
  auto thread =
      std::make_unique<PosixSuspendableThread>(std::move(body), suspended);
  try {
    thread->Launch();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return thread;
}

}  // namespace kestrun
