// kestrun-bank use FILE|ROM [--now] [--force]: makes a bank the one kestrun
// loads at every start, after checking that it would load, and with --now
// switches the card to it at once.
//
// Nothing is written anywhere until every check has passed:
//   - FILE exists, is a regular file and can be read;
//   - `check` finds no fault in it (--force chooses it all the same);
//   - the load, forecast on a copy of the configured card as it would be
//     once its user banks are unloaded (tools/kestrun-bank/use_forecast.h),
//     succeeds; otherwise its stage and first message are given.
// A configuration without the card's driver key, or a card that cannot be
// reached, leaves the forecast out with a note: the bank may still be
// chosen, for a card that is not there yet.
//
// The path is stored in full (use_system.h FullPath) in the configuration
// (platform/configuration_write.h). With --now, the card's user banks are
// then unloaded with the code of `kestrun-card unload` and the bank is loaded
// by kestrun's own run (app/kestrun.h RunKestrun: its start-up check and
// download sequence, with the commit journal's recovery when the card is
// opened), its progress in the window kestrun would choose (on the
// terminal, or in a window when one is wanted). Any
// failure from here on leaves the card as the unload and the load leave it
// (never half-written) and the configuration naming the new bank, which the
// last line says.
//
// Exit status: without --now 0 chosen, 1 refused or not written, 2 bad usage;
// with --now kestrun's (app/exit_status.h): 0 loaded, 1 failed, 2 the driver
// is not installed, 3 a bank is on the card and nothing was loaded.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/download_sequence.h"
#include "app/exit_status.h"
#include "app/kestrun.h"
#include "bank/download_user_bank.h"
#include "card/driver.h"
#include "platform/configuration_write.h"
#include "platform/device.h"
#include "platform/file.h"
#include "platform/termination_hold.h"
#include "platform/ui/ui_backend.h"
#include "tools/kestrun-bank/commands.h"
#include "tools/kestrun-bank/use_checks.h"

namespace kestrun::banktool {
namespace {

struct UseArgs {
  std::string file;
  bool now = false;
  bool force = false;
};

void PrintNote(const std::string& text) {
  std::fprintf(stderr, "kestrun-bank: note: %s\n", text.c_str());
}

// One message on one line.
std::string OneLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// The driver's failures during the unload, on standard error.
class StderrReporter final : public ErrorReporter {
 public:
  void ReportError(const std::string& text) override {
    std::fprintf(stderr, "kestrun-bank: %s\n", OneLine(text).c_str());
  }
  void ReportNote(const std::string& text) override { PrintNote(text); }
};

// With --now: the card's user banks off, then kestrun's download sequence.
int SwitchNow(const std::string& bank, const ConfiguredCard& card) {
  const std::string kept = ChoiceKeptLine(bank);
  StderrReporter reporter;
  if (!card.driverKey) {
    PrintError("not loaded: the card's driver is not installed; " + kept);
    return kExitDriverMissing;
  }
  const ConfiguredCardUnload unloaded = UnloadConfiguredCard(card, reporter);
  if (!unloaded.ok) {
    for (const std::string& line : unloaded.lines) PrintError(line);
    PrintError("not loaded: the unload did not complete; " + kept);
    return kExitDownloadFailed;
  }
  for (const std::string& line : unloaded.lines)
    std::printf("%s\n", line.c_str());

  // The load, as kestrun makes it: kestrun's own run in the window kestrun
  // would choose, with its messages; it reads the configuration as it now
  // is (nothing in this program has read the system's configuration
  // before). As kestrun's main: before any thread starts, so that a request
  // to end the program waits while the card's tables are written.
  std::fflush(stdout);
  WatchTerminationRequests();
  std::string name = "kestrun-bank";
  char* argv[] = {name.data(), nullptr};
  int argc = 1;
  const int status = RunKestrun({}, [&] {
    return MakeProgressWindow(ReadUiEnvironment(), argc, argv,
                              KestrunWindowLook(name), std::cerr);
  });
  switch (status) {
    case kExitDownloaded:
      std::printf("card %s: %s loaded\n", card.name.c_str(),
                  IsRomBankName(bank) ? "the card's own sounds (ROM)"
                                      : bank.c_str());
      return kExitDownloaded;
    case kExitBankAlreadyLoaded:
      PrintError("not loaded: a bank is on the card again; " + kept);
      return kExitBankAlreadyLoaded;
    default:
      break;
  }
  PrintError("not loaded: the load failed; " + kept);
  return status == kExitDriverMissing ? kExitDriverMissing
                                      : kExitDownloadFailed;
}

int RunUse(const UseArgs& args) {
  std::unique_ptr<Registry> configuration = ReadConfigurationNow(stderr);
  const UseChecks checks =
      CheckBankToUse(args.file, args.force, *configuration);
  for (const std::string& fault : checks.faults)
    std::fprintf(stderr, "%s: %s\n", checks.bank.c_str(), fault.c_str());
  for (const std::string& note : checks.notes) PrintNote(note);
  if (!checks.ok) {
    PrintError(checks.refusal +
               (checks.forceChooses ? "; --force chooses it all the same" : ""));
    return kExitFaults;
  }

  const ConfigurationWrite written = WriteConfiguredBank(checks.bank);
  if (!written.ok) {
    PrintError(written.error);
    return args.now ? kExitDownloadFailed : kExitFaults;
  }
  std::printf("%s: the bank is now %s\n", ConfigurationPlace().c_str(),
              checks.bank.c_str());
  if (!args.now) return kExitOk;
  return SwitchNow(checks.bank, checks.card);
}

}  // namespace

void AddUseCommand(CLI::App& app, int& status) {
  auto args = std::make_shared<UseArgs>();
  CLI::App* cmd = app.add_subcommand(
      "use",
      "Choose the bank kestrun loads at every start: checks that FILE is a "
      "bank without faults and that it would load into the configured card "
      "once the card's bank is unloaded, then writes its full path into the "
      "configuration, " +
          ConfigurationPlace() +
          " (ROM: the card's own "
          "sounds). Nothing is written when a check fails. --now also switches "
          "the card to it at once: unloads the card's bank and loads this one. "
          "Exit status 0: chosen (and loaded), 1: refused or failed, 2: bad "
          "usage; with --now, kestrun's statuses.");
  cmd->add_option("FILE", args->file, "The bank file, or ROM")->required();
  cmd->add_flag("--now", args->now,
                "Also unload the card's bank and load this one now");
  cmd->add_flag("--force", args->force,
                "Choose the bank even when check finds faults in it (the trial load must still succeed)");
  cmd->callback([args, &status] { status = RunUse(*args); });
}

}  // namespace kestrun::banktool
