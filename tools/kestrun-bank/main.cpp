// kestrun-bank: inspects, checks and makes Kestrun sound bank files.
// Each subcommand lives in its own file and registers itself here.
#include <CLI/CLI.hpp>

#include "tools/common/command_line.h"
#include "tools/kestrun-bank/commands.h"

int main(int argc, char** argv) {
  namespace bt = kestrun::banktool;
  CLI::App app{"Inspect, check and make Kestrun sound bank files.",
               "kestrun-bank"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "kestrun-bank " KESTRUN_VERSION);
  int status = bt::kExitOk;
  bt::AddSynthCommand(app, status);
  bt::AddInfoCommand(app, status);
  bt::AddCheckCommand(app, status);
  bt::AddPlanCommand(app, status);
  bt::AddUseCommand(app, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with 0; every usage error with 2.
    return kestrun::tools::AnswerParseError(app, e, bt::kExitError);
  }
  return status;
}
