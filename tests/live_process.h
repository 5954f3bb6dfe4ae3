// A real executable run in the background, for tests that act while it runs:
// its standard input is a terminal (so a text message box waits for Enter),
// its standard error is read as it comes, and it can be sent signals.
//
// Thread rules: one test thread drives a LiveProcess; no shared state.
#ifndef KESTRUN_TESTS_LIVE_PROCESS_H_
#define KESTRUN_TESTS_LIVE_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_process.h"

namespace kestrun {

class LiveProcess {
 public:
  // Starts `argv` with the environment RunProcess gives (e2e_process.h).
  // started() is false when it could not be started.
  LiveProcess(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& environment);
  // Kills a process still running (SIGKILL) and reaps it.
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads standard error until it holds `text` (from anywhere in what was
  // written so far). False when the stream ended or `limit` passed first.
  bool WaitForError(const std::string& text,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));
  // What standard error has given so far.
  const std::string& error() const { return err_; }

  // Types a line feed on the terminal: a waiting message box is dismissed.
  void PressEnter();
  void Signal(int signal);

  // Waits for the end (up to `limit`, then kills it), reads the rest of
  // standard error, and gives the exit status (128 + signal when killed).
  ProcessResult Wait(
      std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  // Reads what is there within `timeout`; false when standard error ended.
  bool ReadSome(int timeoutMs);

  pid_t pid_ = -1;
  int terminal_ = -1;  // the terminal's master side
  int errFd_ = -1;
  std::string err_;
  bool reaped_ = false;
  int exitStatus_ = -1;
};

}  // namespace kestrun

#endif  // KESTRUN_TESTS_LIVE_PROCESS_H_
