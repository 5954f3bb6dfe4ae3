/*
 * Drives ModalLoop with windows whose procedures are lambdas, checking which thread handles a
 * message, in what order, and what a sender gets when no loop runs or the loop ends first. The
 * test's own thread is the loop's thread. Run returns only after End, so each case calls it from
 * the start function, a handler or a second thread.
 */
#include "platform/ui/modal_loop.h"

#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrun {
namespace {

// A window whose procedure is a function, run on whichever thread delivers.
class FunctionWindow : public Window {
 public:
  explicit FunctionWindow(std::function<LRESULT(UINT, WPARAM, LPARAM)> proc)
      : proc_(std::move(proc)) {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    return proc_(message, wParam, lParam);
  }

 private:
  std::function<LRESULT(UINT, WPARAM, LPARAM)> proc_;
};

TEST(ModalLoopTest, SendFromAnotherThreadWaitsForTheHandlerOnTheLoopThread) {
  ModalLoop loop;
  std::thread::id handlerThread;
  int handled = 0;  // written by the handler, read by the sender after Send
  FunctionWindow target([&](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    handlerThread = std::this_thread::get_id();
    handled = static_cast<int>(wParam);
    // Message 1026 is answered with 1027, so a delivered reply cannot be mistaken for the 0 of a
    // refused send.
    return message + 1;
  });
  LRESULT reply = 0;
  int seenBySender = 0;
  std::thread sender;
  // Start returns while the sender may still be blocked in Send; its message is handled once Run
  // goes on to its loop.
  INT_PTR result = loop.Run([&] {
    sender = std::thread([&] {
      reply = loop.Send(target, 1026, 7, 0);
      seenBySender = handled;  // no other synchronisation than Send itself
      loop.End(IDOK);
    });
  });
  // Run can return while the sender is still leaving End, and destroying a joinable thread would
  // terminate the program.
  sender.join();
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(reply, 1027);
  EXPECT_EQ(seenBySender, 7);
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST(ModalLoopTest, SendOnTheLoopThreadIsHandledInPlace) {
  ModalLoop loop;
  int calls = 0;
  FunctionWindow target([&](UINT, WPARAM, LPARAM) -> LRESULT {
    ++calls;
    return 5;
  });
  LRESULT reply = 0;
  loop.Run([&] {
    reply = loop.Send(target, 1, 0, 0);
    // Already 1 inside start, before the loop has taken any message; a queued send would wait here
    // for a loop that has not begun.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(loop.OnLoopThread());
    loop.End(0);
  });
  EXPECT_EQ(reply, 5);
  EXPECT_FALSE(loop.OnLoopThread());
}

TEST(ModalLoopTest, PostReturnsBeforeTheHandlerRunsAndMessagesKeepTheirOrder) {
  ModalLoop loop;
  std::vector<WPARAM> order;
  FunctionWindow target([&](UINT, WPARAM wParam, LPARAM) -> LRESULT {
    order.push_back(wParam);
    // End only sets the result and a flag, so this third call still finishes before Run returns.
    if (order.size() == 3) loop.End(IDOK);
    return 0;
  });
  loop.Run([&] {
    EXPECT_TRUE(loop.Post(target, 1, 1, 0));
    EXPECT_TRUE(loop.Post(target, 1, 2, 0));
    EXPECT_TRUE(loop.Post(target, 1, 3, 0));
    EXPECT_TRUE(order.empty());  // queued, not delivered
  });
  EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 3}));
}

TEST(ModalLoopTest, NothingIsDeliveredWhenNoLoopRuns) {
  ModalLoop loop;
  int calls = 0;
  FunctionWindow target([&](UINT, WPARAM, LPARAM) -> LRESULT {
    ++calls;
    return 9;
  });
  EXPECT_EQ(loop.Send(target, 1, 0, 0), 0);
  EXPECT_FALSE(loop.Post(target, 1, 0, 0));
  loop.Run([&] { loop.End(0); });
  // A loop that has ended refuses messages just as one that never ran.
  EXPECT_EQ(loop.Send(target, 1, 0, 0), 0);
  EXPECT_FALSE(loop.Post(target, 1, 0, 0));
  EXPECT_EQ(calls, 0);
}

TEST(ModalLoopTest, EndDropsWhatIsQueuedAndReleasesAWaitingSender) {
  ModalLoop loop;
  int laterCalls = 0;
  FunctionWindow later([&](UINT, WPARAM, LPARAM) -> LRESULT {
    ++laterCalls;
    return 1;
  });
  FunctionWindow ender([&](UINT, WPARAM, LPARAM) -> LRESULT {
    loop.End(IDCANCEL);
    return 0;
  });
  // Starts at -1 so that the 0 given to a dropped or refused sender is seen to arrive.
  LRESULT reply = -1;
  std::thread sender;
  INT_PTR result = loop.Run([&] {
    loop.Post(ender, 1, 0, 0);
    loop.Post(later, 1, 0, 0);
    // Either queued behind `ender` or refused once the loop ends: never run.
    sender = std::thread([&] { reply = loop.Send(later, 2, 0, 0); });
  });
  sender.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(reply, 0);
  EXPECT_EQ(laterCalls, 0);
}

TEST(ModalLoopTest, ASecondRunWhileOneRunsIsRefused) {
  ModalLoop loop;
  INT_PTR inner = 0;
  loop.Run([&] {
    inner = loop.Run([] { ADD_FAILURE() << "the inner loop must not start"; });
    loop.End(IDOK);
  });
  EXPECT_EQ(inner, -1);
}

TEST(ModalLoopTest, ALoopCanRunAgainAfterItEnded) {
  ModalLoop loop;
  EXPECT_EQ(loop.Run([&] { loop.End(3); }), 3);
  // Run clears the ending flag and the result, so the first round's End does not stop the second
  // one early.
  EXPECT_EQ(loop.Run([&] { loop.End(4); }), 4);
}

}  // namespace
}  // namespace kestrun
