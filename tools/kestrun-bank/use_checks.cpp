/*
 * Decides whether a bank can be chosen for loading, and unloads the user banks of the configured
 * card. The choice runs in stages that fill one UseChecks: the file's own checks, then the card
 * named in the configuration, then a forecast of the load on that card. A stage that refuses sets
 * the refusal text and returns before ok is set, while doubts that do not block the choice are
 * added as notes. The unload is a separate entry point, which takes a card already read from the
 * configuration and opens the real device.
 */
#include "tools/kestrun-bank/use_checks.h"

#include <cstring>
#include <memory>
#include <optional>

#include "app/download_sequence.h"
#include "app/kestrun.h"
#include "bank/card_session.h"
#include "bank/chunks.h"
#include "card/driver.h"
#include "platform/device.h"
#include "platform/file.h"
#include "tools/check/driver_card_words.h"
#include "tools/kestrun-bank/bank_check.h"
#include "tools/kestrun-bank/bank_scan.h"
#include "tools/kestrun-bank/use_forecast.h"
#include "tools/kestrun-bank/use_system.h"
#include "tools/kestrun-card/card_unload.h"

namespace kestrun::banktool {
namespace {

// The longest path kestrun reads from the configuration.
constexpr std::size_t kLongestPath = kConfigurationBufferSize - 1;

// The checks of the file itself; false with the refusal set.
bool CheckFile(const std::string& argument, bool force, UseChecks& out) {
  const std::string full = FullPath(argument);
  if (full.empty()) {
    out.refusal = "not chosen: " + argument + " cannot be made a full path";
    return false;
  }
  FileStatus status;
  if (int failed = PathStatus(full, &status)) {
    out.refusal = "not chosen: " + full + ": " + std::strerror(failed);
    return false;
  }
  if (status.kind != FileKind::kRegular) {
    out.refusal = "not chosen: " + full + " is " + FileKindName(status.kind) +
                  ", not a bank file (a regular file)";
    return false;
  }
  // The full path is measured, not the argument, so a short relative name in a deep folder can be
  // refused here. A path of exactly kLongestPath characters passes.
  if (full.size() > kLongestPath) {
    out.refusal = "not chosen: the path " + full + " is longer than the " +
                  std::to_string(kLongestPath) + " characters kestrun reads";
    return false;
  }
  std::string error;
  std::optional<BankFile> bank = BankFile::Open(full, error);
  if (!bank) {
    out.refusal = "not chosen: " + error;
    return false;
  }
  if (UniqueFile file(std::fopen(full.c_str(), "rb"));
      file != nullptr && IsNotASoundBank(file.get())) {
    out.refusal = "not chosen: " + full +
                  " is not a sound bank (it holds none of a bank's chunks)";
    out.notABank = true;
    return false;
  }
  // The list of faults alone does not tell whether the bank could be read through: a read failure
  // is kept in the bank, so failed() is asked before the list is used.
  const std::vector<Fault> faults = CheckBank(*bank);
  if (bank->failed()) {
    out.refusal = "not chosen: " + bank->error();
    return false;
  }
  // The faults are handed out whether or not the bank is then chosen; one at offset 28 starts with
  // "offset 0x1c: ".
  for (const Fault& f : faults)
    out.faults.push_back(
        FormatText("offset 0x%llx: ", static_cast<unsigned long long>(f.offset)) +
        f.message);
  // Set before the faults are weighed, so a refusal that force would lift still names the bank's
  // full path.
  out.bank = full;
  if (faults.empty()) return true;
  const std::string counted = std::to_string(faults.size()) +
                              (faults.size() == 1 ? " fault" : " faults");
  if (!force) {
    out.refusal = "not chosen: " + full + " has " + counted +
                  " that a load would meet";
    out.forceChooses = true;
    return false;
  }
  out.notes.push_back(full + " has " + counted +
                      "; chosen all the same (--force)");
  return true;
}

}  // namespace

// Only these two spellings match: "Rom" or "./ROM" is taken as a file path and goes through
// CheckFile.
bool IsRomBankName(const std::string& path) {
  return path == "ROM" || path == "rom";
}

ConfiguredCard ReadConfiguredCard(Registry& registry) {
  ConfiguredCard card;
  // This key is opened only to see that it exists, and closed at once. driverKey is set only when
  // both this key and the parameters key open.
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
  // Without this key, or without a value in it, the name stays empty while driverKey is true;
  // CheckBankToUse tells that case apart from a driver that is not installed.
  if (registry.RegOpenKeyExA(parameters, kDevicesSubKey, 0, KEY_READ,
                             &devices) == ERROR_SUCCESS) {
    char name[kConfigurationBufferSize] = {};
    // Holds the buffer's size going in and the name's length coming out, which is why assign can
    // use it. The card is the name of the first value, at index 0; its data is not read.
    DWORD size = sizeof name;
    if (registry.RegEnumValueA(devices, 0, name, &size) == ERROR_SUCCESS)
      card.name.assign(name, size);
    registry.RegCloseKey(devices);
  }
  registry.RegCloseKey(parameters);
  return card;
}

// A missing driver, an unnamed card or an unreachable one leaves only a note, and the bank is
// still accepted. force reaches CheckFile alone, so it cannot override a forecast that the load
// fails.
UseChecks CheckBankToUse(const std::string& argument, bool force,
                         Registry& registry) {
  UseChecks out;
  if (IsRomBankName(argument)) {
    out.bank = "ROM";
  } else if (!CheckFile(argument, force, out)) {
    return out;
  }
  out.card = ReadConfiguredCard(registry);
  const std::string driverKey =
      std::string("HKEY_LOCAL_MACHINE\\") + kDriverParametersKey;
  if (!out.card.driverKey) {
    out.notes.push_back("the card's driver is not installed (no " + driverKey +
                        " in the configuration): the bank was not tried "
                        "against a card");
  } else if (out.card.name.empty()) {
    out.notes.push_back("the configuration names no card under " + driverKey +
                        "\\" + kDevicesSubKey +
                        ": the bank was not tried against a card");
  } else {
    const LoadForecast forecast =
        ForecastLoadOnceUnloaded(out.bank, out.card.name);
    switch (forecast.result) {
      case LoadForecast::Result::kSucceeds:
        break;
      case LoadForecast::Result::kUnreachable:
        out.notes.push_back("card " + out.card.name + " cannot be reached (" +
                            forecast.message +
                            "): the bank was not tried against it");
        break;
      case LoadForecast::Result::kFails:
        out.refusal = "not chosen: loading " + out.bank + " into card " +
                      out.card.name +
                      ", once its user banks are unloaded, would stop in its " +
                      forecast.stage + " with \"" + forecast.message + "\"";
        return out;
    }
  }
  out.ok = true;
  return out;
}

ConfiguredCardUnload UnloadConfiguredCard(const ConfiguredCard& card,
                                          ErrorReporter& errors) {
  ConfiguredCardUnload out;
  const std::string device = std::string(kDevicePathPrefix) + card.name;
  // As kestrun opens the card: a commit that ended during its table writes
  // is undone from its journal first, so that the unload edits a consistent
  // card and no later recovery writes over the unload.
  CardOpening opened = CardOpening::Open(SystemDevices(), card.name, errors);
  if (opened.card == nullptr) {
    out.lines.push_back("cannot open " + device + ": " +
                        DescribeWin32Error(opened.error));
    return out;
  }
  card_tool::UnloadOutcome unloaded;
  std::unique_ptr<check::DriverCardWords> words =
      check::DriverCardWords::Open(opened.card->connection());
  if (words != nullptr)
    unloaded = card_tool::UnloadUserBanks(*words, device, false,
                                          opened.card->journal());
  else
    unloaded.message = "card " + card.name + ": its tables could not be read";
  // The words were opened on the card's connection, so they are released before the card that
  // provides it.
  words.reset();
  opened.card.reset();
  for (const std::string& note : unloaded.notes) errors.ReportNote(note);
  out.lines = unloaded.findings;
  out.lines.push_back(unloaded.message);
  // A card that had nothing to unload counts as success too, so running the unload twice is not an
  // error.
  out.ok = unloaded.status == card_tool::UnloadStatus::kUnloaded ||
           unloaded.status == card_tool::UnloadStatus::kNothing;
  return out;
}

std::string ChoiceKeptLine(const std::string& bank) {
  return "the configuration names " + bank +
         ", so kestrun loads it at its next start";
}

}  // namespace kestrun::banktool
