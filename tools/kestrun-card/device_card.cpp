#include "tools/kestrun-card/device_card.h"

#include <cstdlib>
#include <string>

#include "card/driver.h"
#include "platform/device.h"
#include "platform/environment.h"
#include "platform/error_report.h"
#include "tools/check/driver_card_words.h"
#include "tools/kestrun-card/command.h"

namespace kestrun::card_tool {
namespace {

// The driver's messages end in a line feed; printed, the line ends once.
class StderrReporter final : public ErrorReporter {
 public:
  void ReportError(const std::string& text) override {
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    PrintError(line);
  }
};

std::string OpenFailure(const CardArguments& card, DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "no card " + card.PlainName() + " in " + card.Folder();
    case ERROR_SHARING_VIOLATION:
      return "the card is in use by another program; try again when it has "
             "finished";
    case ERROR_BAD_FORMAT:
      return card.ImagePath() + " is not a card image";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_INVALID_NAME:
      return "not a card name";
    default:
      return "the device could not be opened";
  }
}

class DeviceCard final : public OpenedCard {
 public:
  DeviceCard(DeviceAccess& devices, HANDLE handle, std::string path)
      : devices_(devices), handle_(handle), path_(std::move(path)) {}
  ~DeviceCard() override { devices_.CloseHandle(handle_); }
  DeviceCard(const DeviceCard&) = delete;
  DeviceCard& operator=(const DeviceCard&) = delete;

  bool Connect() {
    words_ = check::DriverCardWords::Open(
        CardConnection{&devices_, handle_, &reporter_});
    return words_ != nullptr;
  }

  check::CardWords& words() override { return *words_; }
  const CardImage* image() const override { return nullptr; }
  std::string where() const override { return path_; }

 private:
  DeviceAccess& devices_;
  HANDLE handle_;
  std::string path_;
  StderrReporter reporter_;
  std::unique_ptr<check::DriverCardWords> words_;
};

// The device layer, finding its cards where `card` says, and the card's
// device opened as the loader opens it; INVALID_HANDLE_VALUE with *error set
// when it does not open.
HANDLE OpenDevice(const CardArguments& card, DeviceAccess** devices,
                  DWORD* error) {
  // The device layer finds its cards in $KESTRUN_DEVICES; --devices sets it
  // for this run, as it names the folder of an image.
  if (!card.devices.empty())
    SetEnvironmentValue("KESTRUN_DEVICES", card.devices);
  *devices = &SystemDevices();
  const std::string path = "\\\\.\\" + card.PlainName();
  HANDLE handle = (*devices)->CreateFileA(path.c_str(),
                                          GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (handle == INVALID_HANDLE_VALUE) *error = (*devices)->GetLastError();
  return handle;
}

void PrintOpenFailure(const CardArguments& card, DWORD error) {
  PrintError("cannot open \\\\.\\" + card.PlainName() + ": " +
             OpenFailure(card, error) + " (error " + std::to_string(error) +
             ")");
}

}  // namespace

std::unique_ptr<OpenedCard> OpenDeviceCard(const CardArguments& card,
                                           int* exitStatus) {
  *exitStatus = CheckCardName(card);
  if (*exitStatus != kExitOk) return nullptr;
  DeviceAccess* devices = nullptr;
  DWORD error = 0;
  HANDLE handle = OpenDevice(card, &devices, &error);
  if (handle == INVALID_HANDLE_VALUE) {
    PrintOpenFailure(card, error);
    *exitStatus = kExitFailed;
    return nullptr;
  }
  auto opened = std::make_unique<DeviceCard>(
      *devices, handle, "\\\\.\\" + card.PlainName());
  if (!opened->Connect()) {
    *exitStatus = kExitFailed;
    return nullptr;
  }
  return opened;
}

bool DeviceCardIsThere(const CardArguments& card, int* exitStatus) {
  *exitStatus = CheckCardName(card);
  if (*exitStatus != kExitOk) return false;
  DeviceAccess* devices = nullptr;
  DWORD error = 0;
  HANDLE handle = OpenDevice(card, &devices, &error);
  if (handle != INVALID_HANDLE_VALUE) {
    devices->CloseHandle(handle);
    return true;
  }
  if (error == ERROR_SHARING_VIOLATION) return true;
  PrintOpenFailure(card, error);
  *exitStatus = kExitFailed;
  return false;
}

}  // namespace kestrun::card_tool
