// The termination watch on Windows: a console control handler. Ctrl-C,
// Ctrl-Break and the closing of the console (the requests a console program
// gets; kestrun has a console under KESTRUN_UI=text) reach it on a thread
// that the system starts for each. Outside a hold the process ends at once
// as the system's own handler ends it; during a hold the note is printed and
// the process ends when the last hold ends, from the thread that ends it
// (the handler's thread waits meanwhile, and would end it too): the program
// never goes on past the hold, whichever thread the system runs first.
//
// A closing console gives its programs a few seconds before the system ends
// them anyway; the commit of the card's tables is far shorter than that.
#include "platform/windows_api.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/termination_hold.h"

namespace kestrun {
namespace {

// What the system's own handler ends a console program with.
constexpr ::UINT kControlExitCode = 0xC000013Au;  // STATUS_CONTROL_C_EXIT

const char* RequestName(::DWORD controlType) {
  switch (controlType) {
    case CTRL_C_EVENT:
      return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
      return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
      return "CTRL_CLOSE_EVENT";
    default:
      return nullptr;
  }
}

// What the handler threads and the holds share. A console's handlers are
// process-wide by nature; so is this.
struct WatchState {
  std::mutex mutex;
  std::condition_variable released;
  int holds = 0;
  bool pending = false;  // a request came during the holds
  bool watching = false;
};

WatchState& State() {
  static WatchState state;
  return state;
}

::BOOL WINAPI OnControlRequest(::DWORD controlType) {
  const char* name = RequestName(controlType);
  // Logoff and shutdown reach a console program as well; they are the
  // system's to handle.
  if (name == nullptr) return 0;
  WatchState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  if (state.holds > 0) {
    if (!state.pending) {
      state.pending = true;
      // A write that fails (a closed pipe) is ignored.
      std::fprintf(stderr,
                   "kestrun: note: %s received; ending once the card's "
                   "tables are written\n",
                   name);
      std::fflush(stderr);
    }
    state.released.wait(lock, [&state] { return state.holds == 0; });
  }
  // Still under the lock, so that no hold begins before the end.
  ::ExitProcess(kControlExitCode);
}

}  // namespace

bool WatchTerminationRequests() {
  WatchState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.watching) return true;
  if (!::SetConsoleCtrlHandler(OnControlRequest, 1)) return false;
  state.watching = true;
  return true;
}

// A console control request is not addressed to a thread, so a hold has
// nothing of its own to block: it counts, and the handler waits for it.
TerminationHold::TerminationHold() {
  WatchState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.holds;
}

TerminationHold::~TerminationHold() {
  WatchState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    --state.holds;
    // Still under the lock, so that no hold begins before the end.
    if (state.holds == 0 && state.pending) ::ExitProcess(kControlExitCode);
  }
  state.released.notify_all();
}

}  // namespace kestrun
