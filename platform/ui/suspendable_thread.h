// SuspendableThread: a thread of the system that may be made suspended, so
// that whoever starts it can hand it its work before its body begins. On
// Windows it is the system's own suspended thread (CreateThread with
// CREATE_SUSPENDED, then ResumeThread); on Linux a thread that waits for its
// suspend count to reach 0 before running its body.
//
// Thread rules: Start, Resume, IsSuspended and Join are called by the thread
// that owns the object (the main thread in the framework), never by the
// started thread itself.
#ifndef KESTRUN_PLATFORM_UI_SUSPENDABLE_THREAD_H_
#define KESTRUN_PLATFORM_UI_SUSPENDABLE_THREAD_H_

#include <functional>
#include <memory>

#include "platform/ui/afx_types.h"

namespace kestrun {

class SuspendableThread {
 public:
  // Starts a thread that runs `body` once; held before it, with a suspend
  // count of 1, when `suspended`. Null when the system cannot start a thread.
  static std::unique_ptr<SuspendableThread> Start(std::function<void()> body,
                                                  bool suspended);

  // Waits for the thread, as Join does. A thread still suspended must be
  // resumed first, or this waits for ever.
  virtual ~SuspendableThread() = default;

  // Lowers the suspend count; the body begins when it reaches 0. Returns the
  // previous count (0 when the thread was already running).
  virtual DWORD Resume() = 0;

  // True while the suspend count is above 0.
  virtual bool IsSuspended() const = 0;

  // Waits until the body has returned. No effect on a second call.
  virtual void Join() = 0;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_SUSPENDABLE_THREAD_H_
