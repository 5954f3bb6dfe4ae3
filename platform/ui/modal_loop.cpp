/*
 * Passes messages between threads through one locked queue: Send and Post append to it, and the
 * thread inside Run takes from the front and calls the target's window procedure with the lock
 * released. A sender on another thread sleeps until its reply, which lives on its own stack, is
 * marked done by the loop or by DropQueued. Nothing is accepted unless a loop runs and is not
 * ending.
 */
#include "platform/ui/modal_loop.h"

namespace kestrun {

INT_PTR ModalLoop::Run(const std::function<void()>& start) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return -1;
    running_ = true;
    ending_ = false;
    result_ = 0;
    loopThread_ = std::this_thread::get_id();
  }
  // Called unlocked and with running_ already true, so start may itself send, post or end the
  // loop.
  start();

  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    queued_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    // Checked before the queue is read, so End wins over messages still waiting.
    if (ending_) break;
    Message next = queue_.front();
    queue_.pop_front();
    // The handler may call back into Send, Post or End, which lock the same non-recursive mutex.
    lock.unlock();
    LRESULT value =
        next.target->WindowProc(next.message, next.wParam, next.lParam);
    lock.lock();
    if (next.reply != nullptr) {
      next.reply->value = value;
      next.reply->done = true;
      replied_.notify_all();
    }
  }
  running_ = false;
  loopThread_ = std::thread::id();
  DropQueued();
  return result_;
}

void ModalLoop::End(INT_PTR result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return;
  result_ = result;
  ending_ = true;
  queued_.notify_all();
}

LRESULT ModalLoop::Send(Window& target, UINT message, WPARAM wParam,
                        LPARAM lParam) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_ || ending_) return 0;
  if (loopThread_ == std::this_thread::get_id()) {
    lock.unlock();
    return target.WindowProc(message, wParam, lParam);
  }
  Reply reply;
  queue_.push_back(Message{&target, message, wParam, lParam, &reply});
  queued_.notify_all();
  replied_.wait(lock, [&reply] { return reply.done; });
  return reply.value;
}

bool ModalLoop::Post(Window& target, UINT message, WPARAM wParam,
                     LPARAM lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_ || ending_) return false;
  queue_.push_back(Message{&target, message, wParam, lParam, nullptr});
  queued_.notify_all();
  return true;
}

bool ModalLoop::OnLoopThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && loopThread_ == std::this_thread::get_id();
}

// The caller must hold mutex_.
void ModalLoop::DropQueued() {
  for (Message& message : queue_) {
    if (message.reply != nullptr) {
      message.reply->value = 0;
      message.reply->done = true;
    }
  }
  queue_.clear();
  replied_.notify_all();
}

}  // namespace kestrun
