// The download sequence, the whole work of the loader's worker: the card's
// device and the bank from the configuration store (app/configuration_read.h),
// then the reset, the load and the program sweep on the open device in the
// driver's mode. A cancelled load ends as a failure with a note. Every
// failure is reported once through the ErrorReporter and ends the sequence;
// the driver's mode is restored and the device closed on every path once it
// was opened. It is a library of its own, so that `kestrun-bank plan` runs
// DownloadInDriverMode on a snapshot of a card, and `kestrun-bank use --now`
// runs DownloadToCard with the card and the bank it checked.
//
// Thread rules: one thread (the worker, or the tool's) from start to end.
#ifndef KESTRUN_APP_DOWNLOAD_SEQUENCE_H_
#define KESTRUN_APP_DOWNLOAD_SEQUENCE_H_

#include <cstdio>
#include <functional>
#include <string>

#include "app/configuration_read.h"
#include "bank/download_user_bank.h"
#include "card/driver.h"
#include "platform/device.h"
#include "platform/error_report.h"
#include "platform/progress.h"
#include "platform/registry.h"

namespace kestrun {

// The Win32 device namespace: "\\.\" before the device name.
inline constexpr char kDevicePathPrefix[] = "\\\\.\\";

// The bank load procedure's shape (DownloadUserBank in the program; a dry
// run hands in DownloadUserBankObserved with its observer). `journal` may
// be null: the commit keeps no journal.
using BankLoader = std::function<BankLoadResult(
    std::FILE* file, ProgressControl* progress, CardConnection& card,
    ErrorReporter& errors, const JournalTarget* journal)>;

// How the download ended.
enum class DownloadOutcome {
  kDownloaded,         // the bank (or "ROM") is on the card, device closed
  kFailed,             // a failure has been reported
  kBankAlreadyLoaded,  // a bank was on the card already; nothing was
                       // loaded and nothing reported, device closed
  kHalfWrittenBank,    // as kBankAlreadyLoaded, but the bank's tables do
                       // not hold together (BankLoadResult::kHalfWritten);
                       // RunDownloadSequence gives kBankAlreadyLoaded then
};

// The exchange with the card, on an open device: resets the synthesizer
// into UART mode, loads the bank at `bankPath` through `loader` unless the
// path is "ROM" or "rom", sends Program Change 0 on the 16 channels and
// resets into UART mode again. kFailed once the failure has been reported
// (through card.errors); kBankAlreadyLoaded (or kHalfWrittenBank), without
// the sweep and the final reset, when the loader found a bank on the card.
// `journal` goes to the loader.
DownloadOutcome DownloadSoundBank(const char* bankPath,
                                  ProgressControl* progress,
                                  CardConnection& card,
                                  const BankLoader& loader,
                                  const JournalTarget* journal = nullptr);

// DownloadSoundBank with the driver's mode set to 0 for it and restored to
// 1 after every outcome; the device behind `card` stays open.
DownloadOutcome DownloadInDriverMode(const char* bankPath,
                                     ProgressControl* progress,
                                     CardConnection& card,
                                     const BankLoader& loader,
                                     const JournalTarget* journal = nullptr);

// The card and the bank a download takes: what the sequence read of the
// configuration (each "" until it was read), or what `use` checked.
struct ConfiguredDownload {
  std::string deviceName;  // "\\.\" + deviceName is opened
  std::string bankPath;    // a file, or "ROM"
};

// How DownloadToCard uses the card; empty members: as kestrun does.
struct CardUse {
  // Runs on the open card, whose commits keep their journal at `journal`
  // (null: none), in place of DownloadInDriverMode, which `download` runs.
  // Null: the exchange alone.
  std::function<DownloadOutcome(
      CardConnection& card, const JournalTarget* journal,
      const std::function<DownloadOutcome()>& download)>
      work;
  // Called when the card is in use by another program: true when it has
  // waited and the card is to be opened again. Null: a busy card fails.
  std::function<bool()> whileBusy;
  // Where the notes of the commit journal's recovery go. Null: the
  // sequence's reporter.
  ErrorReporter* recoveryNotes = nullptr;
};

// The sequence from the configuration to the closed device. The card is
// opened as a CardSession (bank/card_session.h): a commit that ended during
// its table writes is undone first from the card's commit journal, and the
// load keeps one. When a bank was on the card already, one "kestrun: note:"
// line on standard error says so and names the `kestrun-card unload`
// command that removes it (with --force for tables that do not hold
// together).
// `read`, when given, receives the device name and the bank path as they
// are read.
DownloadOutcome RunDownloadSequence(Registry& registry, DeviceAccess& devices,
                                    ErrorReporter& errors,
                                    ProgressControl* progress,
                                    const BankLoader& loader,
                                    ConfiguredDownload* read = nullptr);

// The sequence from the open of `choice`'s card on, as RunDownloadSequence
// runs it once it has read the configuration; `use.work` runs on the open
// card after the commit journal's recovery.
DownloadOutcome DownloadToCard(const ConfiguredDownload& choice,
                               DeviceAccess& devices, ErrorReporter& errors,
                               ProgressControl* progress,
                               const BankLoader& loader, const CardUse& use);

}  // namespace kestrun

#endif  // KESTRUN_APP_DOWNLOAD_SEQUENCE_H_
