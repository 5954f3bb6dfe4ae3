// Whether a bank would load into a card once the card's user banks are
// unloaded: the check `kestrun-bank use` makes before it writes anything.
//
// The card's memory is copied into a card image of its own in a temporary
// folder: from the card's image file (under a shared lock, so no loader is
// writing it) when cards are emulated, else read through the card's driver.
// Only the memory and MemMapAdd are taken, not the faults an emulated card
// may have been given: the forecast is about the card's memory, and a fault
// set to strike a load must strike the real one. The copy is unloaded with
// the code of `kestrun-card unload --force` (the card as a freed card
// holds it), then the one dry run (tools/kestrun-bank/dry_run.h) runs on it
// through an emulated device access of its own over the copy's folder. The
// card itself is not written, and an emulated card's trace gains no record.
//
// Thread rules: the tool's one thread.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_USE_FORECAST_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_USE_FORECAST_H_

#include <string>

namespace kestrun::banktool {

struct LoadForecast {
  enum class Result {
    kSucceeds,
    kFails,        // `stage` and `message` say where and why
    kUnreachable,  // the card could not be read; `message` says why
  };
  Result result = Result::kUnreachable;
  std::string stage;    // "preparation", "upload", "commit", ...
  std::string message;  // the load's first message, or why unreachable
};

// The forecast for the bank at `bankPath` ("ROM": the card's own sounds)
// and the card whose device name is `cardName`.
LoadForecast ForecastLoadOnceUnloaded(const std::string& bankPath,
                                      const std::string& cardName);

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_USE_FORECAST_H_
