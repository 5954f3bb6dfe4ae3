#include "platform/ui/qt/display_probe.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>

#include <cerrno>
#include <cstdio>

namespace kestrun {
namespace {

// In the child: silence Qt, start its platform, and report through the exit
// status. Qt aborts the child when the platform cannot start.
[[noreturn]] void StartInChild(int argc, char** argv) {
  int nowhere = ::open("/dev/null", O_WRONLY);
  if (nowhere >= 0) {
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
  }
  { QGuiApplication application(argc, argv); }
  // No exit handlers: they belong to the parent.
  ::_exit(0);
}

}  // namespace

bool QtPlatformStarts(int argc, char** argv) {
  // Buffered output would otherwise be written twice, once by the child.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) StartInChild(argc, argv);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kestrun
