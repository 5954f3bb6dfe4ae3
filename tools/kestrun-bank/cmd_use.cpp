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
// with kestrun's own download sequence, its progress on the terminal. Any
// failure from here on leaves the card as the unload and the load leave it
// (never half-written) and the configuration naming the new bank, which the
// last line says.
//
// Exit status: without --now 0 chosen, 1 refused or not written, 2 bad usage;
// with --now kestrun's (app/exit_status.h): 0 loaded, 1 failed, 2 the driver
// is not installed, 3 a bank is on the card and nothing was loaded.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/download_sequence.h"
#include "app/exit_status.h"
#include "app/kestrun_app.h"
#include "bank/download_user_bank.h"
#include "card/driver.h"
#include "platform/configuration_write.h"
#include "platform/device.h"
#include "platform/file.h"
#include "tools/check/driver_card_words.h"
#include "tools/kestrun-bank/bank_check.h"
#include "tools/kestrun-bank/commands.h"
#include "tools/kestrun-bank/use_forecast.h"
#include "tools/kestrun-bank/use_system.h"
#include "tools/kestrun-card/card_unload.h"

namespace kestrun::banktool {
namespace {

// The longest path kestrun reads from the configuration.
constexpr std::size_t kLongestPath = kConfigurationBufferSize - 1;

struct UseArgs {
  std::string file;
  bool now = false;
  bool force = false;
};

bool IsRom(const std::string& path) { return path == "ROM" || path == "rom"; }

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

// The load's progress as kestrun's text window shows it: one line on
// standard error redrawn in place, on a terminal only.
class TerminalProgress final : public ProgressControl {
 public:
  TerminalProgress() : shown_(StandardErrorIsTerminal()) {}
  ~TerminalProgress() override { End(); }
  void SetRange(int lower, int upper) override {
    lower_ = lower & 0xFFFF;
    upper_ = upper & 0xFFFF;
    Draw();
  }
  int SetPos(int position) override {
    const int before = position_;
    position_ = position & 0xFFFF;
    Draw();
    return before;
  }
  // Ends the line, so that a message starts on a line of its own.
  void End() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  void Draw() {
    if (!shown_) return;
    constexpr int kWidth = 30;
    const int span = upper_ > lower_ ? upper_ - lower_ : 0;
    const int done = span > 0 ? (position_ - lower_) * kWidth / span : 0;
    std::string bar(kWidth, '-');
    for (int i = 0; i < done && i < kWidth; ++i) bar[i] = '#';
    std::fprintf(stderr, "\rkestrun-bank: Downloading Bank in Ram [%s] %d/%d",
                 bar.c_str(), position_ - lower_, span);
    std::fflush(stderr);
    drawn_ = true;
  }
  bool shown_;
  bool drawn_ = false;
  int lower_ = 0, upper_ = 100, position_ = 0;
};

// The load's messages, as kestrun's text window gives them, on standard
// error, after the progress line.
class StderrReporter final : public ErrorReporter {
 public:
  explicit StderrReporter(TerminalProgress* progress) : progress_(progress) {}
  void ReportError(const std::string& text) override {
    progress_->End();
    std::fprintf(stderr, "kestrun-bank: %s\n", OneLine(text).c_str());
    ++errors;
  }
  void ReportNote(const std::string& text) override {
    progress_->End();
    PrintNote(text);
  }
  int errors = 0;

 private:
  TerminalProgress* progress_;
};

// The configured card's device name, or why there is none.
struct ConfiguredCard {
  bool driverKey = false;
  std::string name;
};

ConfiguredCard ReadConfiguredCard(Registry& registry) {
  ConfiguredCard card;
  HKEY driver = 0;
  if (registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverInstalledKey, 0,
                             KEY_READ, &driver) != ERROR_SUCCESS)
    return card;
  registry.RegCloseKey(driver);
  HKEY parameters = 0;
  if (registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverParametersKey, 0,
                             KEY_READ, &parameters) != ERROR_SUCCESS)
    return card;
  card.driverKey = true;
  HKEY devices = 0;
  if (registry.RegOpenKeyExA(parameters, kDevicesSubKey, 0, KEY_READ,
                             &devices) == ERROR_SUCCESS) {
    char name[kConfigurationBufferSize] = {};
    DWORD size = sizeof name;
    if (registry.RegEnumValueA(devices, 0, name, &size) == ERROR_SUCCESS)
      card.name.assign(name, size);
    registry.RegCloseKey(devices);
  }
  registry.RegCloseKey(parameters);
  return card;
}

// The checks of the file itself; the path in full, or empty after printing
// why the file cannot be the bank.
std::string CheckedBankFile(const UseArgs& args) {
  const std::string full = FullPath(args.file);
  if (full.empty()) {
    PrintError("not chosen: " + args.file + " cannot be made a full path");
    return std::string();
  }
  FileStatus status;
  if (int failed = PathStatus(full, &status)) {
    PrintError("not chosen: " + full + ": " + std::strerror(failed));
    return std::string();
  }
  if (status.kind != FileKind::kRegular) {
    const char* kind = status.kind == FileKind::kFolder ? "a folder"
                       : status.kind == FileKind::kFifo ? "a FIFO"
                                                        : "not a file";
    PrintError("not chosen: " + full + " is " + kind +
               ", not a bank file (a regular file)");
    return std::string();
  }
  if (full.size() > kLongestPath) {
    PrintError("not chosen: the path " + full + " is longer than the " +
               std::to_string(kLongestPath) + " characters kestrun reads");
    return std::string();
  }
  std::string error;
  std::optional<BankFile> bank = BankFile::Open(full, error);
  if (!bank) {
    PrintError("not chosen: " + error);
    return std::string();
  }
  const std::vector<Fault> faults = CheckBank(*bank);
  if (bank->failed()) {
    PrintError("not chosen: " + bank->error());
    return std::string();
  }
  for (const Fault& f : faults)
    std::fprintf(stderr, "%s: offset 0x%llx: %s\n", full.c_str(),
                 static_cast<unsigned long long>(f.offset), f.message.c_str());
  if (!faults.empty()) {
    const std::string counted =
        std::to_string(faults.size()) + (faults.size() == 1 ? " fault" : " faults");
    if (!args.force) {
      PrintError("not chosen: " + full + " has " + counted +
                 " that a load would meet; --force chooses it all the same");
      return std::string();
    }
    PrintNote(full + " has " + counted + "; chosen all the same (--force)");
  }
  return full;
}

// With --now: the card's user banks off, then kestrun's download sequence.
int SwitchNow(const std::string& bank, const ConfiguredCard& card) {
  const std::string kept = "the configuration names " + bank +
                           ", so kestrun loads it at its next start";
  TerminalProgress progress;
  StderrReporter reporter(&progress);
  if (!card.driverKey) {
    PrintError("not loaded: the card's driver is not installed; " + kept);
    return kExitDriverMissing;
  }
  // The unload, through the card's driver as the loader reaches it.
  DeviceAccess& devices = SystemDevices();
  const std::string device = std::string(kDevicePathPrefix) + card.name;
  HANDLE handle =
      devices.CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    PrintError("not loaded: cannot open " + device + ": " +
               DescribeWin32Error(devices.GetLastError()) + "; " + kept);
    return kExitDownloadFailed;
  }
  card_tool::UnloadOutcome unloaded;
  {
    std::unique_ptr<check::DriverCardWords> words = check::DriverCardWords::Open(
        CardConnection{&devices, handle, &reporter});
    if (words != nullptr)
      unloaded = card_tool::UnloadUserBanks(*words, device, false);
    else
      unloaded.message = "card " + card.name + ": its tables could not be read";
  }
  devices.CloseHandle(handle);
  for (const std::string& finding : unloaded.findings) PrintError(finding);
  if (unloaded.status != card_tool::UnloadStatus::kUnloaded &&
      unloaded.status != card_tool::UnloadStatus::kNothing) {
    PrintError(unloaded.message);
    PrintError("not loaded: the unload did not complete; " + kept);
    return kExitDownloadFailed;
  }
  std::printf("%s\n", unloaded.message.c_str());

  // The load, as kestrun makes it, from the configuration as it now is.
  std::unique_ptr<Registry> configuration = ReadConfigurationNow(stderr);
  const DownloadOutcome outcome = RunDownloadSequence(
      *configuration, SystemDevices(), reporter, &progress, DownloadUserBank);
  progress.End();
  switch (outcome) {
    case DownloadOutcome::kDownloaded:
      std::printf("card %s: %s loaded\n", card.name.c_str(),
                  IsRom(bank) ? "the card's own sounds (ROM)" : bank.c_str());
      return kExitDownloaded;
    case DownloadOutcome::kBankAlreadyLoaded:
      PrintError("not loaded: a bank is on the card again; " + kept);
      return kExitBankAlreadyLoaded;
    case DownloadOutcome::kFailed:
      break;
  }
  PrintError("not loaded: the load failed; " + kept);
  return kExitDownloadFailed;
}

int RunUse(const UseArgs& args) {
  const bool rom = IsRom(args.file);
  const std::string bank = rom ? std::string("ROM") : CheckedBankFile(args);
  if (bank.empty()) return kExitFaults;

  std::unique_ptr<Registry> configuration = ReadConfigurationNow(stderr);
  const ConfiguredCard card = ReadConfiguredCard(*configuration);
  if (!card.driverKey) {
    PrintNote(
        "the card's driver is not installed (no HKEY_LOCAL_MACHINE\\" +
        std::string(kDriverParametersKey) +
        " in the configuration): the bank was not tried against a card");
  } else if (card.name.empty()) {
    PrintNote("the configuration names no card under HKEY_LOCAL_MACHINE\\" +
              std::string(kDriverParametersKey) + "\\" + kDevicesSubKey +
              ": the bank was not tried against a card");
  } else {
    const LoadForecast forecast = ForecastLoadOnceUnloaded(bank, card.name);
    switch (forecast.result) {
      case LoadForecast::Result::kSucceeds:
        break;
      case LoadForecast::Result::kUnreachable:
        PrintNote("card " + card.name + " cannot be reached (" +
                  forecast.message + "): the bank was not tried against it");
        break;
      case LoadForecast::Result::kFails:
        PrintError("not chosen: loading " + bank + " into card " + card.name +
                   ", once its user banks are unloaded, would stop in its " +
                   forecast.stage + " with \"" + forecast.message + "\"");
        return kExitFaults;
    }
  }

  const ConfigurationWrite written = WriteConfiguredBank(bank);
  if (!written.ok) {
    PrintError(written.error);
    return args.now ? kExitDownloadFailed : kExitFaults;
  }
  std::printf("%s: the bank is now %s\n", ConfigurationPlace().c_str(),
              bank.c_str());
  if (!args.now) return kExitOk;
  return SwitchNow(bank, card);
}

}  // namespace

void AddUseCommand(CLI::App& app, int& status) {
  auto args = std::make_shared<UseArgs>();
  CLI::App* cmd = app.add_subcommand(
      "use",
      "Choose the bank kestrun loads at every start: checks that FILE is a "
      "bank without faults and that it would load into the configured card "
      "once the card's bank is unloaded, then writes its full path into the "
      "configuration (ROM: the card's own sounds). Nothing is written when a "
      "check fails. --now also switches the card to it at once: unloads the "
      "card's bank and loads this one. Exit status 0: chosen (and loaded), "
      "1: refused or failed, 2: bad usage; with --now, kestrun's statuses.");
  cmd->add_option("FILE", args->file, "The bank file, or ROM")->required();
  cmd->add_flag("--now", args->now,
                "Also unload the card's bank and load this one now");
  cmd->add_flag("--force", args->force,
                "Choose the bank even when check finds faults in it");
  cmd->callback([args, &status] { status = RunUse(*args); });
}

}  // namespace kestrun::banktool
