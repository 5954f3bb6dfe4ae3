#include "app/download_sequence.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "card/mpu_port.h"

namespace kestrun {
namespace {

constexpr std::uint8_t kMpuReset = 0xFF;
constexpr std::uint8_t kMpuUartMode = 0x3F;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr int kMidiChannels = 16;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens the bank file "rb". A folder opens on Linux but is no file to read:
// it fails here as it does on Windows, with the error of a folder.
UniqueFile OpenBankFile(const char* path, int* error) {
  UniqueFile file(std::fopen(path, "rb"));
  if (file == nullptr) {
    *error = errno;
    return nullptr;
  }
  struct stat status {};
  if (::fstat(::fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) {
    *error = EISDIR;
    return nullptr;
  }
  return file;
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
  bool rom = std::strcmp(bankPath, "ROM") == 0 || std::strcmp(bankPath, "rom") == 0;
  if (!rom) {
    int error = 0;
    file = OpenBankFile(bankPath, &error);
    if (file == nullptr) {
      ReportErrorf(errors, "Error file %s  :  %s\n", bankPath,
                   std::strerror(error));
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

  HANDLE device = devices.CreateFileA(devicePath.c_str(),
                                      GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (device == INVALID_HANDLE_VALUE) {
    errors.ReportError("Unable to open the device\n");
    return DownloadOutcome::kFailed;
  }
  CardConnection card{&devices, device, &errors};
  SetDriverMode(card, 0);
  const DownloadOutcome outcome =
      DownloadSoundBank(bankPath.c_str(), progress, card, loader);
  SetDriverMode(card, 1);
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
