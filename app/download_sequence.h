// The download sequence: the whole work of the loader's worker thread. It
// finds the card's device and the bank in the configuration store, opens the
// device, sets the driver's mode around the work, and has DownloadSoundBank
// reset the synthesizer, load the bank and sweep every MIDI channel to
// program 0. Every failure is reported once through the ErrorReporter and
// ends the sequence; the driver's mode is restored and the device closed on
// every path once it was opened.
//
// A bank must be a regular file. A path that names anything else but a
// folder (a FIFO, a device such as /dev/zero, whose reading never ends) is
// refused before the card is opened, as "Error file %s  :  Not a regular
// file (KIND)\n"; a folder, like a path that does not open, fails when the
// bank is opened ("Error file %s  :  Is a directory\n").
//
// "Unable to open the device\n" is followed by a note naming the cause, from
// the error code the open left: "\\.\NAME: no such card (error 2)", "not a
// card image (error 11)", "the card is in use by another program (error
// 32)", "permission denied (error 5)", "not a valid device name (error
// 123)", or the code and its meaning.
//
// The collaborators come in as interfaces so that tests hand in a store made
// from text, a fake device and a reporter that records, and so that
// `kestrun-bank plan` runs the same sequence (DownloadInDriverMode) on a
// snapshot of a card, with a loader that watches the load's stages. The
// sequence is a library of its own (kestrun_download) for that reason.
//
// Thread rules: runs on one thread (the worker, or the tool's thread) from
// start to end.
#ifndef KESTRUN_APP_DOWNLOAD_SEQUENCE_H_
#define KESTRUN_APP_DOWNLOAD_SEQUENCE_H_

#include <cstdio>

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
using BankLoader = BankLoadResult (*)(std::FILE* file,
                                      ProgressControl* progress,
                                      CardConnection& card,
                                      ErrorReporter& errors);

// How the download ended.
enum class DownloadOutcome {
  kDownloaded,         // the bank (or "ROM") is on the card, device closed
  kFailed,             // a failure has been reported
  kBankAlreadyLoaded,  // a bank was on the card already; nothing was
                       // loaded and nothing reported, device closed
};

// The exchange with the card, on an open device: resets the synthesizer and
// puts it into UART mode, loads the bank file at `bankPath` through `loader`
// unless the path is exactly "ROM" or "rom", then sends Program Change 0 on
// the 16 channels and resets the synthesizer into UART mode again. Sends
// nothing to `progress` itself. kFailed once the failure has been reported
// (through card.errors); kBankAlreadyLoaded, without the sweep and the final
// reset, when the loader found a bank on the card.
DownloadOutcome DownloadSoundBank(const char* bankPath,
                                  ProgressControl* progress,
                                  CardConnection& card, BankLoader loader);

// DownloadSoundBank with the driver's mode set to 0 for it and restored to
// 1 after every outcome; the device behind `card` stays open.
DownloadOutcome DownloadInDriverMode(const char* bankPath,
                                     ProgressControl* progress,
                                     CardConnection& card, BankLoader loader);

// The sequence from the configuration to the closed device. The driver's
// mode is restored and the device closed after every outcome of the
// exchange. When a bank was on the card already, one line on standard error
// says so and names the way out, e.g.
//   kestrun: note: a bank is already on the card, nothing was loaded;
//   'kestrun-card unload Korel40-0' removes it
// (one line; the device name is the configured one). The caller posts the
// completion notice whatever the outcome.
DownloadOutcome RunDownloadSequence(Registry& registry, DeviceAccess& devices,
                                    ErrorReporter& errors,
                                    ProgressControl* progress,
                                    BankLoader loader);

}  // namespace kestrun

#endif  // KESTRUN_APP_DOWNLOAD_SEQUENCE_H_
