// kestrun: the process entry. The one application object is built during
// static initialisation; AfxWinMain runs it.
#include "app/command_line.h"
#include "app/kestrun_app.h"
#include "platform/ui/win_app.h"

namespace {

kestrun::CKestrunApp theApp;

}  // namespace

int main(int argc, char** argv) {
  int answered = kestrun::AnswerCommandLine(argc, argv, stdout, stderr);
  if (answered >= 0) return answered;
  return kestrun::AfxWinMain(argc, argv);
}
