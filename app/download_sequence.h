// The download sequence, the whole work of the loader's worker: the card's
// device and the bank from the configuration store, then the reset, the
// load and the program sweep on the open device in the driver's mode. A
// cancelled load ends as a failure with a note. Every failure is reported
// once through the ErrorReporter and ends the sequence; the driver's mode is
// restored and the device closed on every path once it was opened. It is a
// library of its own, so that `kestrun-bank plan` runs DownloadInDriverMode
// on a snapshot of a card.
//
// Thread rules: one thread (the worker, or the tool's) from start to end.
#ifndef KESTRUN_APP_DOWNLOAD_SEQUENCE_H_
#define KESTRUN_APP_DOWNLOAD_SEQUENCE_H_

#include <cstdio>
#include <string>

#include "bank/download_user_bank.h"
#include "card/driver.h"
#include "platform/device.h"
#include "platform/error_report.h"
#include "platform/progress.h"
#include "platform/registry.h"

namespace kestrun {

// The configuration the sequence reads, below HKEY_LOCAL_MACHINE.
inline constexpr char kDriverParametersKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0";
inline constexpr char kDevicesSubKey[] = "Devices";
inline constexpr char kZorvexKey[] = "SOFTWARE\\Zorvex";
inline constexpr char kSoundValue[] = "Sound";
// Device name and bank path: at most 258 characters and their NUL.
inline constexpr DWORD kConfigurationBufferSize = 259;
// The Win32 device namespace: "\\.\" before the device name.
inline constexpr char kDevicePathPrefix[] = "\\\\.\\";

// The bank load procedure's shape (DownloadUserBank in the program).
// `journal` may be null: the commit keeps no journal.
using BankLoader = BankLoadResult (*)(std::FILE* file,
                                      ProgressControl* progress,
                                      CardConnection& card,
                                      ErrorReporter& errors,
                                      const JournalTarget* journal);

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
                                  CardConnection& card, BankLoader loader,
                                  const JournalTarget* journal = nullptr);

// DownloadSoundBank with the driver's mode set to 0 for it and restored to
// 1 after every outcome; the device behind `card` stays open.
DownloadOutcome DownloadInDriverMode(const char* bankPath,
                                     ProgressControl* progress,
                                     CardConnection& card, BankLoader loader,
                                     const JournalTarget* journal = nullptr);

// What the sequence read of the configuration: each "" until it was read.
struct ConfiguredDownload {
  std::string deviceName;
  std::string bankPath;  // or "ROM"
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
                                    BankLoader loader,
                                    ConfiguredDownload* read = nullptr);

}  // namespace kestrun

#endif  // KESTRUN_APP_DOWNLOAD_SEQUENCE_H_
