#include "platform/windows_api.h"

#include <utility>

#include "platform/ui/suspendable_thread.h"

namespace kestrun {
namespace {

// The system's own suspended thread. The suspend count is kept here as well,
// since Windows has no call that reads it without changing it.
class Win32SuspendableThread final : public SuspendableThread {
 public:
  Win32SuspendableThread(std::function<void()> body, bool suspended)
      : body_(std::move(body)), suspendCount_(suspended ? 1 : 0) {}

  ~Win32SuspendableThread() override {
    Join();
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }

  // False when the system cannot start a thread.
  bool Launch() {
    ::DWORD flags = suspendCount_ > 0 ? CREATE_SUSPENDED : 0;
    handle_ = ::CreateThread(nullptr, 0, &Win32SuspendableThread::Main, this,
                             flags, nullptr);
    return handle_ != nullptr;
  }

  DWORD Resume() override {
    if (suspendCount_ == 0) return 0;
    ::DWORD previous = ::ResumeThread(handle_);
    if (previous == static_cast<::DWORD>(-1)) return 0xFFFFFFFFu;
    suspendCount_ = previous > 0 ? previous - 1 : 0;
    return previous;
  }

  bool IsSuspended() const override { return suspendCount_ > 0; }

  void Join() override {
    if (handle_ == nullptr || joined_) return;
    ::WaitForSingleObject(handle_, INFINITE);
    joined_ = true;
  }

 private:
  static ::DWORD WINAPI Main(void* self) {
    static_cast<Win32SuspendableThread*>(self)->body_();
    return 0;
  }

  std::function<void()> body_;
  DWORD suspendCount_;  // only the owning thread reads and writes it
  ::HANDLE handle_ = nullptr;
  bool joined_ = false;
};

}  // namespace

std::unique_ptr<SuspendableThread> SuspendableThread::Start(
    std::function<void()> body, bool suspended) {
  auto thread =
      std::make_unique<Win32SuspendableThread>(std::move(body), suspended);
  if (!thread->Launch()) return nullptr;
  return thread;
}

}  // namespace kestrun
