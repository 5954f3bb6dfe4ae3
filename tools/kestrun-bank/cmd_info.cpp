// `kestrun-bank info`: what a bank file holds and what a load would plan.
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "tools/kestrun-bank/bank_info.h"
#include "tools/kestrun-bank/commands.h"

namespace kestrun::banktool {
namespace {

struct InfoArgs {
  std::string file;
  bool json = false;
  // Kept within 0 to 7 by the option's range check, not by RunInfo.
  int slot = 0;
};

int RunInfo(const InfoArgs& args) {
  std::string error;
  std::optional<BankFile> file = BankFile::Open(args.file, error);
  if (!file) {
    PrintError(error);
    return kExitError;
  }
  const BankInfo info = GatherBankInfo(*file, args.slot);
  // Gathering reads the file, so its result counts only once this test has passed; nothing is
  // printed before it.
  if (file->failed()) {
    PrintError(file->error());
    return kExitError;
  }
  if (args.json) {
    std::printf("%s\n", BankInfoJson(info).dump(2).c_str());
  } else {
    // Written with fputs because the text is finished output: a percent sign in it must not be
    // taken as a format.
    std::fputs(FormatBankInfo(info).c_str(), stdout);
  }
  return kExitOk;
}

}  // namespace

void AddInfoCommand(CLI::App& app, int& status) {
  // Shared with the callback, which runs during the parse, when this function's locals are gone.
  auto args = std::make_shared<InfoArgs>();
  CLI::App* cmd = app.add_subcommand(
      "info",
      "Show a bank's chunks with offsets and sizes, its IMAP list counts and "
      "MIDI mapping size, its PRIO values, and the blocks a load would plan.");
  cmd->add_option("FILE", args->file, "The bank file")->required();
  cmd->add_flag("--json", args->json, "Print one JSON object");
  // A slot of 8 is refused during the parse, so RunInfo is not called and main returns 2.
  cmd->add_option("--slot", args->slot,
                  "The bank slot whose kind words the blocks show")
      ->check(CLI::Range(0, 7))
      ->capture_default_str();
  cmd->callback([args, &status] { status = RunInfo(*args); });
}

}  // namespace kestrun::banktool
