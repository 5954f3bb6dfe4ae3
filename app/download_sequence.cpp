#include "app/download_sequence.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bank/card_session.h"
#include "bank/chunks.h"
#include "card/mpu_port.h"
#include "platform/file.h"
#include "platform/format_text.h"

namespace kestrun {
namespace {

constexpr std::uint8_t kMpuReset = 0xFF;
constexpr std::uint8_t kMpuUartMode = 0x3F;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr int kMidiChannels = 16;

// The text of "Error file %s  :  %s\n" for a bank that is not a regular
// file, or "" for one that is. Any other file (a FIFO, /dev/zero, a named
// pipe or device on Windows) never ends or blocks the open, and would hold
// the card for ever: it is refused before the card is opened.
std::string NotARegularFile(FileKind kind) {
  if (kind == FileKind::kRegular) return std::string();
  if (kind == FileKind::kFolder) return std::strerror(EISDIR);
  return std::string("Not a regular file (") + FileKindName(kind) + ")";
}

// Opens the bank file for binary reading; the open does not wait, so a FIFO
// cannot hold it. Null with *error, the text for the message, when it fails
// or the file is not a regular file (a folder opens through the file layer).
UniqueFile OpenBankFile(const char* path, std::string* error) {
  int failed = 0;
  File bank = File::Open(path, FileAccess::kRead, &failed);
  if (!bank.is_open()) {
    *error = std::strerror(failed);
    return nullptr;
  }
  FileStatus status;
  if (bank.Status(&status) == 0) {
    *error = NotARegularFile(status.kind);
    if (!error->empty()) return nullptr;
  }
  UniqueFile file(bank.ReleaseToStream(&failed));
  if (file == nullptr) *error = std::strerror(failed);
  return file;
}

// The load's reports, passed on; the message of a missing "IMAP" chunk goes
// with a note naming the file when the file is not a sound bank at all.
class BankFileReports final : public ErrorReporter {
 public:
  BankFileReports(ErrorReporter& shown, const char* path, bool notABank)
      : shown_(shown), path_(path), notABank_(notABank) {}
  void ReportError(const std::string& text) override {
    if (notABank_ && text == MissingChunkMessage("IMAP")) {
      shown_.ReportErrorWithNote(
          text, path_ +
                    " is not a sound bank: it holds none of a bank's "
                    "chunks (IMAP, PRIO, SAMP, PARA, RLOC)");
    } else {
      shown_.ReportError(text);
    }
  }
  void ReportNote(const std::string& text) override { shown_.ReportNote(text); }
  void ReportErrorWithNote(const std::string& text,
                           const std::string& note) override {
    shown_.ReportErrorWithNote(text, note);
  }

 private:
  ErrorReporter& shown_;
  const std::string path_;
  const bool notABank_;
};

bool IsRomBank(const char* bankPath) {
  return std::strcmp(bankPath, "ROM") == 0 || std::strcmp(bankPath, "rom") == 0;
}

// The cause behind "Unable to open the device", from the error code that
// the failed open left.
// The device name: the name of the first value of Device0's "Devices" key,
// or "" when the key is missing or holds no value whose name fits.
std::string ReadDeviceName(Registry& registry, HKEY parameters) {
  HKEY devices = 0;
  if (registry.RegOpenKeyExA(parameters, kDevicesSubKey, 0, KEY_READ,
                             &devices) != ERROR_SUCCESS) {
    return std::string();
  }
  std::array<char, kConfigurationBufferSize> name{};
  DWORD size = name.size();
  LONG result = registry.RegEnumValueA(devices, 0, name.data(), &size);
  registry.RegCloseKey(devices);
  if (result != ERROR_SUCCESS) return std::string();
  name.back() = '\0';
  return std::string(name.data());
}

// The bank path: the "Sound" data up to its first NUL or its end.
bool ReadBankPath(Registry& registry, HKEY zorvex, std::string* path) {
  std::array<BYTE, kConfigurationBufferSize> data{};
  DWORD size = data.size();
  if (registry.RegQueryValueExA(zorvex, kSoundValue, nullptr, data.data(),
                                &size) != ERROR_SUCCESS) {
    return false;
  }
  auto end = data.begin() + std::min<DWORD>(size, data.size());
  path->assign(data.begin(), std::find(data.begin(), end, BYTE{0}));
  return true;
}

}  // namespace

DownloadOutcome DownloadSoundBank(const char* bankPath,
                                  ProgressControl* progress,
                                  CardConnection& card, BankLoader loader,
                                  const JournalTarget* journal) {
  ErrorReporter& errors = *card.errors;
  UniqueFile file;
  if (!IsRomBank(bankPath)) {
    std::string error;
    file = OpenBankFile(bankPath, &error);
    if (file == nullptr) {
      ReportErrorf(errors, "Error file %s  :  %s\n", bankPath, error.c_str());
      return DownloadOutcome::kFailed;
    }
  }

  SendMpuByte(card, kMpuReset, kMpuCommand);
  if (!SendMpuByte(card, kMpuUartMode, kMpuCommand)) {
    errors.ReportError("Unable to switch in UART mode");
    return DownloadOutcome::kFailed;
  }
  ReceiveMpuByte(card);

  if (file != nullptr) {
    BankFileReports reports(errors, bankPath, IsNotASoundBank(file.get()));
    const BankLoadResult loaded =
        loader(file.get(), progress, card, reports, journal);
    file.reset();
    if (loaded == BankLoadResult::kAlreadyLoaded) {
      return DownloadOutcome::kBankAlreadyLoaded;
    }
    if (loaded == BankLoadResult::kHalfWritten) {
      return DownloadOutcome::kHalfWrittenBank;
    }
    if (loaded != BankLoadResult::kLoaded) return DownloadOutcome::kFailed;
    // Cancelled while the tables were written: the load waited for them.
    if (progress != nullptr && progress->Cancelled()) {
      errors.ReportNote(
          "cancelled during the table writes, which were finished first; the "
          "bank is on the card");
      return DownloadOutcome::kFailed;
    }
  }

  for (int channel = 0; channel < kMidiChannels; ++channel) {
    SendMpuByte(card, static_cast<std::uint8_t>(kProgramChange + channel),
                kMpuData);
    SendMpuByte(card, 0x00, kMpuData);
  }
  SendMpuByte(card, kMpuReset, kMpuCommand);
  ReceiveMpuByte(card);
  if (!SendMpuByte(card, kMpuUartMode, kMpuCommand)) {
    errors.ReportError("Unable to switch in UART mode");
    return DownloadOutcome::kFailed;
  }
  ReceiveMpuByte(card);
  return DownloadOutcome::kDownloaded;
}

DownloadOutcome DownloadInDriverMode(const char* bankPath,
                                     ProgressControl* progress,
                                     CardConnection& card, BankLoader loader,
                                     const JournalTarget* journal) {
  SetDriverMode(card, 0);
  const DownloadOutcome outcome =
      DownloadSoundBank(bankPath, progress, card, loader, journal);
  SetDriverMode(card, 1);
  return outcome;
}

DownloadOutcome RunDownloadSequence(Registry& registry, DeviceAccess& devices,
                                    ErrorReporter& errors,
                                    ProgressControl* progress,
                                    BankLoader loader,
                                    ConfiguredDownload* read) {
  HKEY parameters = 0;
  if (registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverParametersKey, 0,
                             KEY_READ, &parameters) != ERROR_SUCCESS) {
    errors.ReportError(
        "Error in reading Registry\nThe Zorvex Driver may not be completely "
        "installed\n");
    return DownloadOutcome::kFailed;
  }
  const std::string deviceName = ReadDeviceName(registry, parameters);
  if (read != nullptr) read->deviceName = deviceName;
  std::string devicePath = std::string(kDevicePathPrefix) + deviceName;
  registry.RegCloseKey(parameters);

  HKEY zorvex = 0;
  if (registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, kZorvexKey, 0, KEY_READ,
                             &zorvex) != ERROR_SUCCESS) {
    errors.ReportError(
        "Error in reading Registry\nCan't open "
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex key");
    return DownloadOutcome::kFailed;
  }
  std::string bankPath;
  bool pathRead = ReadBankPath(registry, zorvex, &bankPath);
  registry.RegCloseKey(zorvex);
  if (read != nullptr) read->bankPath = bankPath;
  if (!pathRead) {
    errors.ReportError(
        "Error in reading Registry\nCan't read "
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex\\Sound value");
    return DownloadOutcome::kFailed;
  }

  // A folder fails later, where the bank is opened.
  FileStatus status;
  if (!IsRomBank(bankPath.c_str()) && PathStatus(bankPath, &status) == 0 &&
      status.kind != FileKind::kFolder) {
    const std::string refused = NotARegularFile(status.kind);
    if (!refused.empty()) {
      ReportErrorf(errors, "Error file %s  :  %s\n", bankPath.c_str(),
                   refused.c_str());
      return DownloadOutcome::kFailed;
    }
  }

  CardOpening opened = CardOpening::Open(devices, deviceName, errors);
  if (opened.card == nullptr) {
    errors.ReportErrorWithNote("Unable to open the device\n",
                               DeviceOpenCause(devicePath, opened.error));
    return DownloadOutcome::kFailed;
  }
  DownloadOutcome outcome =
      DownloadInDriverMode(bankPath.c_str(), progress,
                           opened.card->connection(), loader,
                           opened.card->journal());
  const bool needsForce = outcome == DownloadOutcome::kHalfWrittenBank;
  if (needsForce) outcome = DownloadOutcome::kBankAlreadyLoaded;
  if (!opened.card->Close()) {
    errors.ReportError("Failed to close device\n");
    return DownloadOutcome::kFailed;
  }
  if (outcome == DownloadOutcome::kBankAlreadyLoaded) {
    // No message box: this happens at every login after the first, and a
    // login must not wait for a button. A note, which the window shows on a
    // line of its own.
    ReportNotef(errors,
                "a bank is already on the card, nothing was loaded; %s'kestrun-"
                "card unload %s%s' removes it",
                needsForce ? "its tables do not hold together (no slot "
                             "holds it): "
                           : "",
                needsForce ? "--force " : "", deviceName.c_str());
  }
  return outcome;
}

}  // namespace kestrun
