#include "platform/termination_hold.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestrun {
namespace {

constexpr std::array<int, 4> kHeldSignals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "a signal";
  }
}

// What the watching thread and the holds share. Signal dispositions and the
// process's pending signals are process-wide by nature; so is this.
struct WatchState {
  std::mutex mutex;
  int holds = 0;
  int pending = 0;  // the first request taken during the holds, or 0
  bool watching = false;
};

WatchState& State() {
  static WatchState state;
  return state;
}

// Ends the program the way `signal` would have without the watch: back to
// the default action, sent to this thread and let through here, so that it
// takes effect before this thread does anything else.
[[noreturn]] void TakeDefaultAction(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t one;
  ::sigemptyset(&one);
  ::sigaddset(&one, signal);
  ::pthread_kill(::pthread_self(), signal);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  // Not reached: the default action of every held signal ends the process.
  ::_exit(128 + signal);
}

// The note, written with one write(2) and its result ignored: a closed or
// full standard error never ends or stops the program here (SIGPIPE is
// ignored while the watch runs).
void WriteNote(int signal) {
  char text[128] = "kestrun: note: ";
  std::strcat(text, SignalName(signal));
  std::strcat(text, " received; ending once the card's tables are written\n");
  const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)written;
}

void WatchSignals(sigset_t watched) {
  WatchState& state = State();
  for (;;) {
    int signal = 0;
    if (::sigwait(&watched, &signal) != 0) continue;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.holds == 0) TakeDefaultAction(signal);
    // The thread that ends the last hold takes the default action; the note
    // is written before the lock is let go, so that it comes first.
    if (state.pending == 0) {
      state.pending = signal;
      WriteNote(signal);
    }
  }
}

}  // namespace

bool WatchTerminationRequests() {
  WatchState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.watching) return true;
  // A failed write to a closed pipe (kestrun 2>&1 | true) is a failed
  // write, reported where it matters, never the end of the program: the
  // messages of a failed table write must not stop its write-back.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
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
    // The request held off takes effect here, on the thread that ends the
    // last hold: the program cannot go on (and exit 0) before it does.
    // Still under the lock, so that no hold begins before the end.
    if (state.holds == 0 && state.pending != 0) {
      TakeDefaultAction(state.pending);
    }
  }
  sigset_t unblock;
  ::sigemptyset(&unblock);
  for (std::size_t i = 0; i < kHeldSignals.size(); ++i) {
    if (blockedHere_ & (1u << i)) ::sigaddset(&unblock, kHeldSignals[i]);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

}  // namespace kestrun
