#include "app/download_sequence.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "card/mpu_port.h"
#include "platform/file.h"
#include "platform/format_text.h"

namespace kestrun {
namespace {

constexpr std::uint8_t kMpuReset = 0xFF;
constexpr std::uint8_t kMpuUartMode = 0x3F;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr int kMidiChannels = 16;

// What a bank path names when it is neither a regular file nor a folder, or
// null. Such a file (a FIFO, /dev/zero, a named pipe or device on Windows)
// never ends or blocks the open, and would hold the card for ever: it is
// refused before the card is opened.
const char* OtherFileKind(FileKind kind) {
  switch (kind) {
    case FileKind::kRegular:
    case FileKind::kFolder:
      return nullptr;
    case FileKind::kFifo:
      return "a FIFO";
    case FileKind::kCharacterDevice:
      return "a character device";
    case FileKind::kBlockDevice:
      return "a block device";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kOther:
      break;
  }
  return "not a file";
}

// The error text of "Error file %s  :  %s\n" for such a file.
std::string NotARegularFile(const char* kind) {
  return std::string("Not a regular file (") + kind + ")";
}

// Opens the bank file for binary reading. A folder opens through the file
// layer but is no file to read: it fails here with the error of a folder;
// any other file that is not a regular file fails too. The open does not
// wait, so a FIFO cannot hold it. Null with *error, the text for the
// message, when it fails.
UniqueFile OpenBankFile(const char* path, std::string* error) {
  int failed = 0;
  File bank = File::Open(path, FileAccess::kRead, &failed);
  if (!bank.is_open()) {
    *error = std::strerror(failed);
    return nullptr;
  }
  FileStatus status;
  if (bank.Status(&status) == 0) {
    const char* other = OtherFileKind(status.kind);
    if (status.kind == FileKind::kFolder || other != nullptr) {
      *error = other != nullptr ? NotARegularFile(other)
                                : std::strerror(EISDIR);
      return nullptr;
    }
  }
  UniqueFile file(bank.ReleaseToStream(&failed));
  if (file == nullptr) *error = std::strerror(failed);
  return file;
}

bool IsRomBank(const char* bankPath) {
  return std::strcmp(bankPath, "ROM") == 0 || std::strcmp(bankPath, "rom") == 0;
}

// The cause behind "Unable to open the device", from the error code that
// the failed open left.
std::string DeviceOpenCause(const std::string& devicePath, DWORD error) {
  const char* cause = nullptr;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      cause = "no such card";
      break;
    case ERROR_BAD_FORMAT:
      cause = "not a card image";
      break;
    case ERROR_SHARING_VIOLATION:
      cause = "the card is in use by another program";
      break;
    case ERROR_ACCESS_DENIED:
      cause = "permission denied";
      break;
    case ERROR_INVALID_NAME:
      cause = "not a valid device name";
      break;
    default:
      return devicePath + ": " + DescribeWin32Error(error);
  }
  return FormatText("%s: %s (error %lu)", devicePath.c_str(), cause,
                    static_cast<unsigned long>(error));
}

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
                                  CardConnection& card, BankLoader loader) {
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
    const BankLoadResult loaded = loader(file.get(), progress, card, errors);
    file.reset();
    if (loaded == BankLoadResult::kAlreadyLoaded) {
      return DownloadOutcome::kBankAlreadyLoaded;
    }
    if (loaded != BankLoadResult::kLoaded) return DownloadOutcome::kFailed;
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
                                     CardConnection& card, BankLoader loader) {
  SetDriverMode(card, 0);
  const DownloadOutcome outcome =
      DownloadSoundBank(bankPath, progress, card, loader);
  SetDriverMode(card, 1);
  return outcome;
}

DownloadOutcome RunDownloadSequence(Registry& registry, DeviceAccess& devices,
                                    ErrorReporter& errors,
                                    ProgressControl* progress,
                                    BankLoader loader) {
  HKEY parameters = 0;
  if (registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverParametersKey, 0,
                             KEY_READ, &parameters) != ERROR_SUCCESS) {
    errors.ReportError(
        "Error in reading Registry\nThe Zorvex Driver may not be completely "
        "installed\n");
    return DownloadOutcome::kFailed;
  }
  const std::string deviceName = ReadDeviceName(registry, parameters);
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
  if (!pathRead) {
    errors.ReportError(
        "Error in reading Registry\nCan't read "
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex\\Sound value");
    return DownloadOutcome::kFailed;
  }

  FileStatus status;
  if (!IsRomBank(bankPath.c_str()) && PathStatus(bankPath, &status) == 0) {
    if (const char* other = OtherFileKind(status.kind)) {
      ReportErrorf(errors, "Error file %s  :  %s\n", bankPath.c_str(),
                   NotARegularFile(other).c_str());
      return DownloadOutcome::kFailed;
    }
  }

  HANDLE device = devices.CreateFileA(devicePath.c_str(),
                                      GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (device == INVALID_HANDLE_VALUE) {
    const DWORD cause = devices.GetLastError();
    errors.ReportError("Unable to open the device\n");
    errors.ReportNote(DeviceOpenCause(devicePath, cause));
    return DownloadOutcome::kFailed;
  }
  CardConnection card{&devices, device, &errors};
  const DownloadOutcome outcome =
      DownloadInDriverMode(bankPath.c_str(), progress, card, loader);
  bool closed = devices.CloseHandle(device);
  if (!closed) {
    errors.ReportError("Failed to close device\n");
    return DownloadOutcome::kFailed;
  }
  if (outcome == DownloadOutcome::kBankAlreadyLoaded) {
    // No message box: this happens at every login after the first, and a
    // login must not wait for a button.
    std::fprintf(stderr,
                 "kestrun: note: a bank is already on the card, nothing was "
                 "loaded; 'kestrun-card unload %s' removes it\n",
                 deviceName.c_str());
  }
  return outcome;
}

}  // namespace kestrun
