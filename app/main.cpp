// kestrun: the process entry. With the termination signals watched, it
// checks that the driver is installed, chooses the progress window and
// downloads the bank in it.
#include <iostream>

#include "app/kestrun.h"
#include "platform/process.h"
#include "platform/termination_hold.h"
#include "platform/ui/ui_backend.h"

int main(int argc, char** argv) {
  kestrun::ConnectStandardStreams();
  int answered = kestrun::AnswerCommandLine(argc, argv, stdout, stderr);
  if (answered >= 0) return answered;
  // Before any thread starts, so that every thread inherits the blocked
  // termination signals and the watch alone takes them.
  kestrun::WatchTerminationRequests();
  std::string name = kestrun::ExecutableBaseName(kestrun::ExecutablePath());
  if (name.empty() && argc > 0) name = kestrun::ExecutableBaseName(argv[0]);
  return kestrun::RunKestrun({}, [&] {
    return kestrun::MakeProgressWindow(kestrun::ReadUiEnvironment(), argc,
                                       argv, kestrun::KestrunWindowLook(name),
                                       std::cerr);
  });
}
