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
// (platform/configuration_write.h). With --now, kestrun's own run
// (app/kestrun.h RunKestrun) takes the card and the bank that were checked
// (SwitchNow below): it holds the card, waiting while another program does,
// and while it holds it makes the configuration name the bank, unloads the
// card's user banks with the code of `kestrun-card unload` and loads the
// bank, its progress in the window kestrun would choose. Any failure from
// here on leaves the card as the unload and the load leave it (never
// half-written); the last line says what the card holds and which bank the
// configuration names.
//
// Exit status: without --now 0 chosen, 1 refused or not written, 2 bad usage;
// with --now kestrun's (app/exit_status.h): 0 loaded, 1 failed, 2 the driver
// is not installed, 3 a bank is on the card and nothing was loaded.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/configuration_read.h"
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
#include "tools/kestrun-bank/dry_run.h"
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

// The driver's failures during the unload, on standard error.
class StderrReporter final : public ErrorReporter {
 public:
  void ReportError(const std::string& text) override {
    std::fprintf(stderr, "kestrun-bank: %s\n", OneLine(text).c_str());
  }
  void ReportNote(const std::string& text) override { PrintNote(text); }
};

// How long a switch waits for a card that another program holds (another
// switch, kestrun at login) before it gives up as kestrun would.
constexpr auto kBusyCardWait = std::chrono::seconds(60);
constexpr auto kBusyCardPoll = std::chrono::milliseconds(10);

// The bank the configuration names now, as the loader would read it.
std::string ConfiguredBankNow() {
  std::unique_ptr<Registry> configuration = ReadConfigurationNow(nullptr);
  return ReadConfiguredBank(*configuration).path;
}

// With --now: kestrun's own run (app/kestrun.h RunKestrun: its start-up
// check and download sequence, with the commit journal's recovery when the
// card is opened) on the card and the bank the checks were made for, its
// progress in the window kestrun would choose. While it holds the card, the
// configuration is made to name the bank again (another switch may have
// written it meanwhile), the card's user banks are unloaded with the code of
// `kestrun-card unload`, and the bank is loaded: two switches at once take
// the card one after the other, and the last leaves both the card and the
// configuration with its bank.
int SwitchNow(const std::string& bank, const UseCard& card) {
  StderrReporter reporter;
  if (!card.driverKey) {
    PrintError("not loaded: the card's driver is not installed; " +
               ChoiceKeptLine(bank));
    return kExitDriverMissing;
  }
  enum class Ended { kNotOpened, kConfiguration, kUnload, kLoad };
  Ended ended = Ended::kNotOpened;
  bool loaded = false;
  std::string holds;
  CardUse use;
  use.work = [&](CardConnection& connection, const JournalTarget* journal,
                 const std::function<DownloadOutcome()>& download) {
    if (ConfiguredBankNow() != bank) {
      const ConfigurationWrite written = WriteConfiguredBank(bank);
      if (!written.ok) {
        ended = Ended::kConfiguration;
        PrintError(written.error);
        return DownloadOutcome::kFailed;
      }
    }
    // The unload's driver failures are one line each on standard error.
    CardConnection unloading{connection.devices, connection.handle, &reporter};
    const ConfiguredCardUnload unloaded =
        UnloadOpenCard(unloading, card.name, journal);
    if (!unloaded.ok) {
      ended = Ended::kUnload;
      for (const std::string& line : unloaded.lines) PrintError(line);
      return DownloadOutcome::kFailed;
    }
    for (const std::string& line : unloaded.lines)
      std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ended = Ended::kLoad;
    const DownloadOutcome outcome = download();
    if (outcome != DownloadOutcome::kDownloaded)
      holds = CardHoldsLine(unloading, bank, loaded);
    return outcome;
  };
  use.recoveryNotes = &reporter;
  bool waitNoted = false;
  const auto waitUntil = std::chrono::steady_clock::now() + kBusyCardWait;
  use.whileBusy = [&] {
    if (!waitNoted)
      PrintNote("card " + card.name +
                " is in use by another program; waiting for it");
    waitNoted = true;
    if (std::chrono::steady_clock::now() >= waitUntil) return false;
    std::this_thread::sleep_for(kBusyCardPoll);
    return true;
  };
  const BankLoader load = [&](std::FILE* file, ProgressControl* progress,
                              CardConnection& connection,
                              ErrorReporter& errors,
                              const JournalTarget* journal) {
    const BankLoadResult result =
        DownloadUserBank(file, progress, connection, errors, journal);
    loaded = result == BankLoadResult::kLoaded;
    return result;
  };

  // As kestrun's main: before any thread starts, so that a request to end
  // the program waits while the card's tables are written.
  std::fflush(stdout);
  WatchTerminationRequests();
  std::string name = "kestrun-bank";
  char* argv[] = {name.data(), nullptr};
  int argc = 1;
  DownloadServices services;
  services.loader = load;
  services.choice = ConfiguredDownload{card.name, bank};
  services.use = use;
  const int status = RunKestrun(services, [&] {
    return MakeProgressWindow(ReadUiEnvironment(), argc, argv,
                              KestrunWindowLook(name), std::cerr);
  });
  const std::string configured = ConfiguredBankNow();
  const std::string kept = configured.empty()
                               ? "the configuration names no bank"
                               : ChoiceKeptLine(configured);
  const std::string named =
      IsRomBank(bank) ? "the card's own sounds (ROM)" : bank;
  if (status == kExitDownloaded) {
    std::printf("card %s: %s loaded\n", card.name.c_str(), named.c_str());
    return kExitDownloaded;
  }
  if (status == kExitDriverMissing) {
    PrintError("not loaded: the load failed; " + kept);
    return kExitDriverMissing;
  }
  switch (ended) {
    case Ended::kConfiguration:
      return kExitDownloadFailed;
    case Ended::kNotOpened:
      PrintError("not loaded: the card could not be opened, so it holds what "
                 "it held before; " + kept);
      return kExitDownloadFailed;
    case Ended::kUnload:
      PrintError("not loaded: the unload did not complete, so the card holds "
                 "the banks it held before; " + kept);
      return kExitDownloadFailed;
    case Ended::kLoad:
      break;
  }
  if (status == kExitBankAlreadyLoaded) {
    PrintError("not loaded: a bank is on the card again; " + kept);
    return kExitBankAlreadyLoaded;
  }
  // Cancelled during the table writes, which were finished first (kestrun's
  // note says so), or failed after the load: the bank is on the card.
  if (loaded) {
    PrintError("card " + card.name + ": " + named +
               " loaded, though the download ended in failure after the load "
               "(see above); " + holds + "; " + kept);
    return kExitDownloadFailed;
  }
  PrintError("not loaded: the load failed; " + holds + "; " + kept);
  return kExitDownloadFailed;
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
