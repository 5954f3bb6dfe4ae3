// The Qt module's entry point (platform/ui/ui_backend.h): the one symbol the
// program looks up in the module; and the question whether Qt can start.
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <type_traits>

#include "platform/ui/qt/qt_window.h"
#include "platform/ui/ui_backend.h"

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

extern "C" __attribute__((visibility("default")))
std::unique_ptr<kestrun::ProgressWindow>
kestrun_make_qt_window(int& argc, char** argv,
                       const kestrun::WindowLook& look) {
  // Qt would end the process if it could not start its platform; the
  // program falls back to the text backend instead.
  if (!kestrun::QtPlatformStarts(argc, argv)) return nullptr;
  return std::make_unique<kestrun::QtWindow>(
      std::make_unique<QApplication>(argc, argv), look);
}

// The entry point has the type the program calls it by.
static_assert(std::is_same_v<decltype(&kestrun_make_qt_window),
                             kestrun::QtModuleEntry>);
