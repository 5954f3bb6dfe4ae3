// Running a real executable from an end-to-end test: its arguments, the
// environment it sees, and what it wrote and ended with.
//
// Thread rules: one call at a time per test thread; no shared state.
#ifndef KESTRUN_TESTS_E2E_PROCESS_H_
#define KESTRUN_TESTS_E2E_PROCESS_H_

#include <map>
#include <string>
#include <vector>

namespace kestrun {

struct ProcessResult {
  int exitStatus = -1;  // the exit status, or 128 + signal when killed
  std::string out;      // standard output
  std::string err;      // standard error
  long peakKilobytes = -1;  // the child's largest resident set
};

// Runs `argv` (argv[0] is the executable's path) with standard input from
// /dev/null, and waits for it. The child sees this process's environment
// without the variables that would change what the programs under test do
// (KESTRUN_*, DISPLAY, WAYLAND_DISPLAY), plus `environment`. A program that
// cannot be started gives exit status 127.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment);

// The arrays execve takes for `argv` and for the environment a child of
// RunProcess sees (as described there). Built before fork: the child only
// reads them.
class ChildArguments {
 public:
  ChildArguments(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment);
  ChildArguments(const ChildArguments&) = delete;
  ChildArguments& operator=(const ChildArguments&) = delete;

  char* path() { return argp_[0]; }
  char** argv() { return argp_.data(); }
  char** envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argp_;
  std::vector<char*> envp_;
};

// A wait status as a test reads it: the exit status, 128 + the signal for a
// killed child, -1 otherwise.
int ExitStatusOf(int waitStatus);

}  // namespace kestrun

#endif  // KESTRUN_TESTS_E2E_PROCESS_H_
