#include "platform/termination_hold.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace kestrun {
namespace {

// Each case runs in a process of its own, started afresh (the watch is
// process-wide and ends it).
class TerminationHoldDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TerminationHoldDeathTest, AHeldSignalEndsTheProgramOnTheThreadThatEndsTheHold) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          WatchTerminationRequests();
          std::thread worker([signal] {
            TerminationHold hold;
            ::kill(::getpid(), signal);
            // Time for the watch to take it, during the hold.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
          });
          worker.join();
          // Reached only if the request were lost.
          std::_Exit(0);
        },
        ::testing::KilledBySignal(signal),
        "kestrun: note: SIG[A-Z]+ received; ending once the card's tables "
        "are written");
  }
}

TEST_F(TerminationHoldDeathTest, OutsideAHoldASignalEndsTheProgramAtOnce) {
  EXPECT_EXIT(
      {
        WatchTerminationRequests();
        ::kill(::getpid(), SIGQUIT);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGQUIT), "");
}

TEST_F(TerminationHoldDeathTest, AWriteToAClosedPipeFailsInsteadOfEndingTheProgram) {
  EXPECT_EXIT(
      {
        WatchTerminationRequests();
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(2);
        ::close(ends[0]);
        const ssize_t written = ::write(ends[1], "x", 1);
        std::_Exit(written == -1 && errno == EPIPE ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace kestrun
