// Killing a real executable at one of its system calls: the program runs
// under ptrace(2), stopped at each system call's entry, and is killed with
// SIGKILL at the chosen one, before the kernel carries it out. A run
// without a kill counts its calls and finds the first that opens a given
// file, so that a test kills at every call from there to the end.
//
// Linux on x86-64 only (the call's number and arguments are read from its
// registers); SystemCallKillsWork says whether this machine can.
//
// Thread rules: one call at a time per test thread; the child's own
// threads are not traced.
#ifndef KESTRUN_TESTS_SYSTEM_CALL_KILL_H_
#define KESTRUN_TESTS_SYSTEM_CALL_KILL_H_

#include <map>
#include <string>
#include <vector>

namespace kestrun {

struct SystemCallRun {
  bool killed = false;  // killed at the call asked for
  int exitStatus = -1;  // as RunProcess gives it
  long calls = 0;       // system calls entered, execve first
  // The number (from 1) of the first call opening a path that ends in
  // `watched`; 0 when none did.
  long firstOpen = 0;
};

// Runs `argv` as RunProcess does (standard input and output from and to
// /dev/null) under ptrace, and kills it at the entry of call number
// `killAt` (from 1; 0 never).
SystemCallRun RunKilledAtSystemCall(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& environment, long killAt,
    const std::string& watched);

bool SystemCallKillsWork();

}  // namespace kestrun

#endif  // KESTRUN_TESTS_SYSTEM_CALL_KILL_H_
