/*
 * Forks a child under ptrace and resumes it from one stop to the next, counting system calls at
 * their entry. At an open, the registers give the path's address, and the path is read from the
 * child's memory and compared with the watched ending. The results gather in one SystemCallRun,
 * returned once the child has exited or been killed.
 */
#include "tests/system_call_kill.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e_process.h"

namespace kestrun {
namespace {

#if defined(__x86_64__)
constexpr bool kTraceable = true;

struct Entry {
  long number;
  unsigned long path;  // the path argument of an open, else 0
};

Entry EntryOf(pid_t pid) {
  user_regs_struct regs {};
  ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
  // At entry the kernel has already overwritten rax, so the number comes from orig_rax.
  const long number = static_cast<long>(regs.orig_rax);
  unsigned long path = 0;
  // The path is openat's second argument but open's first, hence the two registers.
  if (number == SYS_openat) path = regs.rsi;
  if (number == SYS_open) path = regs.rdi;
  return {number, path};
}
#else
constexpr bool kTraceable = false;
struct Entry {
  long number;
  unsigned long path;
};
Entry EntryOf(pid_t) { return {-1, 0}; }
#endif

// The NUL-ended text at `address` in the child, at most 4095 bytes.
std::string TextIn(pid_t pid, unsigned long address) {
  char buffer[4096] = {};
  iovec local{buffer, sizeof buffer - 1};
  iovec remote{reinterpret_cast<void*>(address), sizeof buffer - 1};
  // A read across the end of its mapping reads less: try shorter ones.
  for (std::size_t size = sizeof buffer - 1; size >= 64; size /= 2) {
    // Sizes tried are 4095, 2047, 1023, 511, 255 and 127. When all fail, the zeroed buffer yields
    // an empty text.
    local.iov_len = remote.iov_len = size;
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) > 0) break;
  }
  return std::string(buffer);
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size check comes first because the subtraction below would wrap for a shorter text.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool SystemCallKillsWork() { return kTraceable; }

SystemCallRun RunKilledAtSystemCall(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& environment, long killAt,
    const std::string& watched) {
  SystemCallRun run;
  ChildArguments args(argv, environment);
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execve(args.path(), args.argv(), args.envp());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);  // its SIGSTOP
  // TRACESYSGOOD adds 0x80 to the SIGTRAP of system call stops, which tells them from other traps.
  // EXITKILL ends the child if the tracer dies.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool inCall = false;
  int pass = 0;  // the signal to hand on at the next resume
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(long{pass}));
    pass = 0;
    if (waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      run.exitStatus = ExitStatusOf(status);
      return run;
    }
    if (!WIFSTOPPED(status)) continue;
    const int signal = WSTOPSIG(status);
    if (signal == (SIGTRAP | 0x80)) {
      // Entry and exit stops look alike, so they are told apart by alternation: with killAt 3, the
      // kill comes at the fifth such stop.
      inCall = !inCall;
      if (!inCall) continue;  // the call's exit
      ++run.calls;
      const Entry entry = EntryOf(pid);
      if (run.firstOpen == 0 && entry.path != 0 &&
          EndsWith(TextIn(pid, entry.path), watched))
        run.firstOpen = run.calls;
      // The count is at least 1 here, so a killAt of 0 never matches.
      if (run.calls == killAt) {
        kill(pid, SIGKILL);
        // Reaps the killed child and fetches its final status.
        waitpid(pid, &status, 0);
        run.killed = true;
        run.exitStatus = ExitStatusOf(status);
        return run;
      }
    } else if (signal != SIGTRAP) {
      pass = signal;  // the child's own signal, handed on
    }
  }
  return run;
}

}  // namespace kestrun
