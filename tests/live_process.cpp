/*
 * Runs a child process with a pseudo-terminal as its standard input and a pipe as its standard
 * error, while standard output is discarded. The constructor forks it, and the caller then
 * alternates between waiting for text, typing and signalling. Everything read from the pipe
 * gathers in one string, which the text search and the final result share. Waiting for the end
 * reaps the child once and keeps its status, so later signals and the destructor leave that pid
 * alone.
 */
#include "tests/live_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrun {

LiveProcess::LiveProcess(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& environment) {
  // Built before the fork, so the child has only descriptors to set up before execve.
  ChildArguments arguments(argv, environment);

  terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0 || ::grantpt(terminal_) != 0 ||
      ::unlockpt(terminal_) != 0) {
    return;
  }
  const char* slaveName = ::ptsname(terminal_);
  if (slaveName == nullptr) return;
  // Copied because ptsname may return a static buffer that a later call overwrites.
  const std::string slavePath = slaveName;
  int errPipe[2];
  // Close-on-exec drops both pipe ends at execve, but dup2 clears the flag on its copy, so
  // standard error survives.
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::execve(arguments.path(), arguments.argv(), arguments.envp());
    ::_exit(127);
  }
  ::close(errPipe[1]);
  errFd_ = errPipe[0];
  if (pid_ < 0) {
    ::close(errFd_);
    errFd_ = -1;
  }
}

LiveProcess::~LiveProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (errFd_ >= 0) ::close(errFd_);
  if (terminal_ >= 0) ::close(terminal_);
}

bool LiveProcess::ReadSome(int timeoutMs) {
  if (errFd_ < 0) return false;
  pollfd fd = {errFd_, POLLIN, 0};
  const int ready = ::poll(&fd, 1, timeoutMs);
  if (ready <= 0) return true;  // nothing yet (or interrupted)
  char buffer[4096];
  const ssize_t n = ::read(errFd_, buffer, sizeof buffer);
  if (n > 0) {
    err_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  ::close(errFd_);
  // -1 marks the stream as ended: later reads return false at once and the destructor does not
  // close it twice.
  errFd_ = -1;
  return false;
}

bool LiveProcess::WaitForError(const std::string& text,
                               std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (err_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Also keeps a negative timeout from poll, which would wait forever. Part milliseconds are cut
    // off, so 0.9 ms left counts as 0.
    if (left.count() <= 0) return false;
    if (!ReadSome(static_cast<int>(left.count()))) {
      return err_.find(text) != std::string::npos;
    }
  }
  return true;
}

void LiveProcess::PressEnter() {
  if (terminal_ >= 0) (void)!::write(terminal_, "\n", 1);
}

void LiveProcess::Signal(int signal) {
  // A reaped pid may be reused by another process.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

ProcessResult LiveProcess::Wait(std::chrono::milliseconds limit) {
  ProcessResult result;
  if (pid_ <= 0) return result;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!reaped_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      exitStatus_ = ExitStatusOf(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      exitStatus_ = -1;  // did not end by itself
      break;
    }
    // Standard error is drained meanwhile, so the process never blocks on a
    // full pipe; a closed stream leaves only the short wait.
    if (!ReadSome(10)) ::usleep(1000);
  }
  // ReadSome also returns true when nothing is there, so the poll below ends the loop if a
  // descendant still holds the pipe open. With 10000 bytes left, full reads take 4096, 4096 and
  // 1808.
  while (ReadSome(0) && errFd_ >= 0) {
    pollfd fd = {errFd_, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) break;
  }
  result.exitStatus = exitStatus_;
  result.err = err_;
  return result;
}

}  // namespace kestrun
