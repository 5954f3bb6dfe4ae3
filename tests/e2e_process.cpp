/*
 * Runs a child program to its end and hands back its output, exit status and peak memory.
 * RunProcess builds the argument and environment arrays first, then makes two pipes, forks, and
 * lets the child exec with its streams redirected. The parent drains both pipes before it waits,
 * since a child blocked on a full pipe would never exit. If a pipe or the fork fails, the
 * untouched result comes back, with exit status -1.
 */
#include "tests/e2e_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kestrun {
namespace {

bool KeptFromParent(const std::string& entry) {
  return entry.rfind("KESTRUN_", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0 &&
         entry.rfind("WAYLAND_DISPLAY=", 0) != 0;
}

// Reads both pipes until both are closed, so that neither child stream can
// fill up while the other is read.
void Drain(int outFd, int errFd, ProcessResult* result) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result->out, &result->err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a closed stream is not reported again.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ChildArguments::ChildArguments(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& environment)
    : args_(argv) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (KeptFromParent(*entry)) env_.emplace_back(*entry);
  }
  for (const auto& [name, value] : environment) {
    env_.push_back(name + "=" + value);
  }
  // Pointers are taken only once the strings are in place: a growing vector moves its strings, and
  // short ones keep their characters inside the string object.
  for (std::string& entry : env_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
  for (std::string& arg : args_) argp_.push_back(arg.data());
  argp_.push_back(nullptr);
}

int ExitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

ProcessResult RunProcess(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::string>& environment) {
  ProcessResult result;
  ChildArguments arguments(argv, environment);

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return result;
  }
  pid_t child = ::fork();
  if (child == 0) {
    // The pipe descriptors are close-on-exec but their dup2 copies are not, so the program gets
    // them as its standard streams only.
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::execve(arguments.path(), arguments.argv(), arguments.envp());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (child < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return result;
  }
  // The parent's write ends are already closed here; while one stayed open, read would never
  // report the end.
  Drain(outPipe[0], errPipe[0], &result);
  int status = 0;
  struct rusage usage {};
  pid_t waited;
  while ((waited = ::wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  result.exitStatus = ExitStatusOf(status);
  if (waited == child) result.peakKilobytes = usage.ru_maxrss;
  return result;
}

}  // namespace kestrun
