// ModalLoop: the message queue of a modal dialog for a backend that has no
// event loop of its own (the text backend). One thread runs the loop and
// handles every message; other threads send (and wait for the reply) or post
// (and go on).
//
// Thread rules: Run on one thread at a time; Send, Post and End from any
// thread. A sender on the loop's own thread is served at once, in place.
#ifndef KESTRUN_PLATFORM_UI_MODAL_LOOP_H_
#define KESTRUN_PLATFORM_UI_MODAL_LOOP_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/ui/window_system.h"

namespace kestrun {

class ModalLoop {
 public:
  // Runs `start` and then the loop on the calling thread until End. Returns
  // End's result, or -1 without running anything when a loop already runs.
  INT_PTR Run(const std::function<void()>& start);

  // Makes Run return `result` once the message being handled (if any) is
  // done. Queued messages are dropped and waiting senders get 0.
  void End(INT_PTR result);

  // Delivers to target.WindowProc on the loop's thread and returns the reply.
  // 0, without delivering, when no loop runs or the loop ends first.
  LRESULT Send(Window& target, UINT message, WPARAM wParam, LPARAM lParam);

  // Queues the message; false when no loop runs.
  bool Post(Window& target, UINT message, WPARAM wParam, LPARAM lParam);

  // True on the thread that runs the loop, while it runs.
  bool OnLoopThread() const;

 private:
  struct Reply {
    LRESULT value = 0;
    bool done = false;
  };
  struct Message {
    Window* target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    Reply* reply;  // the waiting sender's, or null for a posted message
  };

  // Answers every waiting sender with 0 and empties the queue.
  void DropQueued();

  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable replied_;
  std::deque<Message> queue_;
  bool running_ = false;
  bool ending_ = false;
  INT_PTR result_ = 0;
  std::thread::id loopThread_;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_MODAL_LOOP_H_
