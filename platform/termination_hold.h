// Holding off the requests to end the program (SIGTERM, SIGINT, SIGHUP and
// SIGQUIT: a kill, Ctrl-C, a logout, Ctrl-\) while a short piece of work
// must not stop halfway: the rewrite of the card's control tables.
//
// WatchTerminationRequests() is called once by main, before any other thread
// starts. It blocks the four signals in the calling thread, so in every
// thread started afterwards, and starts one thread that takes them with
// sigwait. A request that comes while no TerminationHold exists ends the
// program at once with the signal's default action, as it would without the
// watch. A request during a hold prints one line on standard error,
//   kestrun: note: SIGTERM received; ending once the card's tables are written
// and takes effect, with its default action, when the last hold ends: the
// thread that ends that hold re-raises it to itself before it returns, so
// the program never goes on past the hold (nor exits 0). A signal that was
// ignored when the watch started (nohup) stays ignored.
//
// The watch also ignores SIGPIPE: a write to a closed standard error
// (kestrun 2>&1 | true) fails and is ignored instead of ending the program,
// so no message can stop the card's tables from being written back. The
// note itself is one write(2) whose result is ignored.
//
// A TerminationHold also blocks the four signals in its own thread for its
// lifetime, so that a program without the watch (a test, a tool) holds off a
// request addressed to that thread; one that arrived meanwhile takes effect
// when the hold ends.
//
// On Windows the requests are a console's: Ctrl-C, Ctrl-Break and the closing
// of the console (CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT), taken by
// a console control handler that the watch installs. Outside a hold the
// process ends as the system's own handler ends it (exit code
// STATUS_CONTROL_C_EXIT); during one the same note names the request, e.g.
//   kestrun: note: CTRL_C_EVENT received; ending once the card's tables are
//   written
// and the process ends so when the last hold ends, from the thread that
// ends it, as on Linux. Ctrl-C that the process was started to ignore stays
// ignored.
//
// Thread rules: any thread may take a hold, and holds may overlap or nest;
// a hold ends on the thread that took it.
#ifndef KESTRUN_PLATFORM_TERMINATION_HOLD_H_
#define KESTRUN_PLATFORM_TERMINATION_HOLD_H_

namespace kestrun {

// Starts the watch; a second call does nothing. False when the watching
// thread could not be started (the signals then act as before).
bool WatchTerminationRequests();

class TerminationHold {
 public:
  TerminationHold();
  ~TerminationHold();
  TerminationHold(const TerminationHold&) = delete;
  TerminationHold& operator=(const TerminationHold&) = delete;

 private:
  // The signals this hold blocked in its thread (bit i: the i-th of SIGTERM,
  // SIGINT, SIGHUP, SIGQUIT), unblocked again when it ends; 0 where requests
  // are not addressed to threads.
  unsigned blockedHere_ = 0;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_TERMINATION_HOLD_H_
