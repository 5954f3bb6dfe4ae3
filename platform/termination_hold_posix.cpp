#include "platform/termination_hold.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestrun {
namespace {

constexpr std::array<int, 3> kHeldSignals = {SIGTERM, SIGINT, SIGHUP};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

// What the watching thread and the holds share. Signal dispositions and the
// process's pending signals are process-wide by nature; so is this.
struct WatchState {
  std::mutex mutex;
  std::condition_variable released;
  int holds = 0;
  bool watching = false;
};

WatchState& State() {
  static WatchState state;
  return state;
}

// Ends the program the way `signal` would have without the watch: back to
// the default action, sent to this thread and let through.
void TakeDefaultAction(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t one;
  ::sigemptyset(&one);
  ::sigaddset(&one, signal);
  ::pthread_kill(::pthread_self(), signal);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

void WatchSignals(sigset_t watched) {
  WatchState& state = State();
  for (;;) {
    int signal = 0;
    if (::sigwait(&watched, &signal) != 0) continue;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.holds > 0) {
      std::fprintf(stderr,
                   "kestrun: note: %s received; ending once the card's tables "
                   "are written\n",
                   SignalName(signal));
      std::fflush(stderr);
      state.released.wait(lock, [&state] { return state.holds == 0; });
    }
    // Still under the lock, so that no hold begins before the end.
    TakeDefaultAction(signal);
  }
}

}  // namespace

bool WatchTerminationRequests() {
  WatchState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.watching) return true;
  sigset_t watched;
  ::sigemptyset(&watched);
  for (int signal : kHeldSignals) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    // An ignored signal is left alone: blocked, Linux would keep it pending
    // and hand it to sigwait instead of dropping it.
    if (current.sa_handler != SIG_IGN) ::sigaddset(&watched, signal);
  }
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &watched, &before);
  try {
    std::thread(WatchSignals, watched).detach();
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return false;
  }
  state.watching = true;
  return true;
}

TerminationHold::TerminationHold() {
  sigset_t held, before;
  ::sigemptyset(&held);
  for (int signal : kHeldSignals) ::sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &before);
  for (std::size_t i = 0; i < kHeldSignals.size(); ++i) {
    if (!::sigismember(&before, kHeldSignals[i])) blockedHere_ |= 1u << i;
  }
  WatchState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.holds;
}

TerminationHold::~TerminationHold() {
  WatchState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    --state.holds;
  }
  state.released.notify_all();
  sigset_t unblock;
  ::sigemptyset(&unblock);
  for (std::size_t i = 0; i < kHeldSignals.size(); ++i) {
    if (blockedHere_ & (1u << i)) ::sigaddset(&unblock, kHeldSignals[i]);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

}  // namespace kestrun
