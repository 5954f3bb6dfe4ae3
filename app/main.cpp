// kestrun: the process entry. The one application object is built during
// static initialisation; AfxWinMain runs it, with the termination signals
// watched (platform/termination_hold.h). On Windows kestrun.exe has no
// console of its own: the standard streams are first connected to the one
// it was started from, if any (platform/ui/console_streams.h).
#include "app/command_line.h"
#include "app/kestrun_app.h"
#include "platform/termination_hold.h"
#include "platform/ui/console_streams.h"
#include "platform/ui/win_app.h"

namespace {

kestrun::CKestrunApp theApp;

}  // namespace

int main(int argc, char** argv) {
  kestrun::ConnectStandardStreams();
  int answered = kestrun::AnswerCommandLine(argc, argv, stdout, stderr);
  if (answered >= 0) return answered;
  // Before any thread starts, so that every thread inherits the blocked
  // termination signals and the watch alone takes them.
  kestrun::WatchTerminationRequests();
  return kestrun::AfxWinMain(argc, argv);
}
