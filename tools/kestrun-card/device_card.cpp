#include "tools/kestrun-card/device_card.h"

#include <cstdlib>
#include <string>

#include "bank/card_session.h"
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
  void ReportNote(const std::string& text) override {
    PrintError("note: " + text);
  }
};

// Why the device did not open: for the causes the tool can say more about
// (where it looked, what to do), its own words; else the loader's
// (DeviceOpenCause), which ends with the error code.
std::string OpenFailure(const CardArguments& card, const std::string& path,
                        DWORD error) {
  const std::string code = " (error " + std::to_string(error) + ")";
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return path + ": no card " + card.PlainName() + " in " + card.Folder() +
             code;
    case ERROR_SHARING_VIOLATION:
      return path + ": the card is in use by another program; try again "
             "when it has finished" + code;
    case ERROR_BAD_FORMAT:
      return path + ": " + card.ImagePath() + " is not a card image" + code;
    default:
      return DeviceOpenCause(path, error);
  }
}

// The device card: the session opened as every program opens a card
// (bank/card_session.h), which has recovered the card's journal, and its
// words through the driver.
class DeviceCard final : public OpenedCard {
 public:
  explicit DeviceCard(std::string path) : path_(std::move(path)) {}

  // False after printing why.
  bool Open(DeviceAccess& devices, const CardArguments& card,
            DWORD* error) {
    CardOpening opened = CardOpening::Open(devices, card.PlainName(), reporter_);
    *error = opened.error;
    session_ = std::move(opened.card);
    if (session_ == nullptr) return false;
    words_ = check::DriverCardWords::Open(session_->connection());
    return words_ != nullptr;
  }

  check::CardWords& words() override { return *words_; }
  const CardImage* image() const override { return nullptr; }
  std::string where() const override { return path_; }
  const JournalTarget* journal() const override {
    return session_->journal();
  }

 private:
  std::string path_;
  StderrReporter reporter_;  // before the session, which reports into it
  std::unique_ptr<CardSession> session_;
  std::unique_ptr<check::DriverCardWords> words_;
};

// The device layer, finding its cards where `card` says: $KESTRUN_DEVICES,
// which --devices sets for this run, as it names the folder of an image.
DeviceAccess& DevicesFor(const CardArguments& card) {
  if (!card.devices.empty())
    SetEnvironmentValue("KESTRUN_DEVICES", card.devices);
  return SystemDevices();
}

void PrintOpenFailure(const CardArguments& card, DWORD error) {
  PrintError("cannot open " +
             OpenFailure(card, CardDevicePath(card.PlainName()), error));
}

}  // namespace

std::unique_ptr<OpenedCard> OpenDeviceCard(const CardArguments& card,
                                           int* exitStatus) {
  *exitStatus = CheckCardName(card);
  if (*exitStatus != kExitOk) return nullptr;
  DeviceAccess& devices = DevicesFor(card);
  auto opened = std::make_unique<DeviceCard>(CardDevicePath(card.PlainName()));
  DWORD error = ERROR_SUCCESS;
  if (!opened->Open(devices, card, &error)) {
    if (error != ERROR_SUCCESS) PrintOpenFailure(card, error);
    *exitStatus = kExitFailed;
    return nullptr;
  }
  return opened;
}

bool DeviceCardIsThere(const CardArguments& card, int* exitStatus) {
  *exitStatus = CheckCardName(card);
  if (*exitStatus != kExitOk) return false;
  StderrReporter reporter;
  // Only whether it opens: its journal is left for the program that uses it.
  const CardOpening opened = CardOpening::Open(
      DevicesFor(card), card.PlainName(), reporter, CardJournalUse::kNone);
  if (opened.card != nullptr || opened.error == ERROR_SHARING_VIOLATION) {
    return true;
  }
  PrintOpenFailure(card, opened.error);
  *exitStatus = kExitFailed;
  return false;
}

}  // namespace kestrun::card_tool
