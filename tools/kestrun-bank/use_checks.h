// The steps of choosing a bank that `kestrun-bank use` and the Windows
// chooser (kestrun-choose.exe) share: the checks made before anything is
// written, and the unload of the configured card before the new bank is
// loaded. Nothing here prints or shows anything: each step gives its lines
// for the caller to show, without a program prefix.
//
// The checks, in order, the first that fails ending them:
//   - the path in full (use_system.h FullPath), at most 258 characters;
//   - it is a regular file (not a folder, a FIFO or a device) that opens;
//   - it is a sound bank at all (bank/chunks.h IsNotASoundBank), even with
//     `force`;
//   - `check` finds no fault in it (`force` chooses it all the same);
//   - the load, tried on a copy of the configured card once its user banks
//     are unloaded (use_forecast.h), succeeds.
// A configuration without the driver's key or a card, or a card that cannot
// be reached, gives a note and no refusal.
//
// Thread rules: the calling thread alone.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_USE_CHECKS_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_USE_CHECKS_H_

#include <string>
#include <vector>

#include "platform/error_report.h"
#include "platform/registry.h"

namespace kestrun::banktool {

// The configured card: whether the driver's key is there, and the device
// name (the first value of Device0's Devices key; empty when none).
struct ConfiguredCard {
  bool driverKey = false;
  std::string name;
};

ConfiguredCard ReadConfiguredCard(Registry& registry);

bool IsRomBankName(const std::string& path);

struct UseChecks {
  bool ok = false;                  // the bank may be chosen
  std::string bank;                 // the full path, or "ROM"
  std::vector<std::string> faults;  // check's, "offset 0xN: MESSAGE"
  std::string refusal;              // one line when not ok: "not chosen: ..."
  bool forceChooses = false;        // refused for check's faults alone
  bool notABank = false;            // refused: the file is no sound bank
  std::vector<std::string> notes;   // one line each
  ConfiguredCard card;
};

// The checks for `argument` (a path as the user gave it, or ROM), against
// the configuration `registry`.
UseChecks CheckBankToUse(const std::string& argument, bool force,
                         Registry& registry);

struct ConfiguredCardUnload {
  bool ok = false;                    // unloaded, or nothing to unload
  std::vector<std::string> lines;     // findings, then what was done or not
};

// Takes the user banks off the configured card through its driver, with the
// code of `kestrun-card unload` (without --force). The driver's failures go
// to `errors` as they happen.
ConfiguredCardUnload UnloadConfiguredCard(const ConfiguredCard& card,
                                          ErrorReporter& errors);

// The line that ends a switch that failed after the choice was written.
std::string ChoiceKeptLine(const std::string& bank);

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_USE_CHECKS_H_
