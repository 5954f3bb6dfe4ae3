#include "tools/kestrun-bank/use_forecast.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/download_sequence.h"
#include "bank/card_session.h"
#include "bank/download_user_bank.h"
#include "card/driver.h"
#include "emulator/card_folder.h"
#include "emulator/card_image.h"
#include "emulator/system_devices.h"
#include "platform/device.h"
#include "platform/file.h"
#include "tools/check/driver_card_words.h"
#include "tools/check/image_card_words.h"
#include "tools/kestrun-bank/dry_run.h"
#include "tools/kestrun-bank/plan_snapshot.h"
#include "tools/kestrun-card/card_unload.h"

namespace kestrun::banktool {
namespace {

// The driver's messages while the card is copied.
class KeepingReporter final : public ErrorReporter {
 public:
  void ReportError(const std::string& text) override {
    messages.push_back(text);
  }
  std::vector<std::string> messages;
};

// A folder of its own, removed with everything in it.
class ScratchFolder {
 public:
  ~ScratchFolder() {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

bool EmulatedCards() {
#ifdef _WIN32
  const char* folder = std::getenv(kDevicesFolderVariable);
  return folder != nullptr && *folder != '\0';
#else
  return true;
#endif
}

// The card's memory, read through its driver, as a new image `path`.
std::unique_ptr<CardImage> CopyThroughDriver(const std::string& cardName,
                                             const std::string& path,
                                             std::string* error) {
  KeepingReporter reporter;
  // A copy is read, the card is not changed: its journal is left alone.
  CardOpening opened = CardOpening::Open(SystemDevices(), cardName, reporter,
                                         CardJournalUse::kNone);
  if (opened.card == nullptr) {
    *error = CardDevicePath(cardName) + ": " + DescribeWin32Error(opened.error);
    return nullptr;
  }
  std::unique_ptr<CardImage> copy;
  {
    std::unique_ptr<check::DriverCardWords> words =
        check::DriverCardWords::Open(opened.card->connection());
    CardFileError made;
    if (words != nullptr)
      copy = CardImage::CreateBlank(path, words->memorySize(), &made);
    if (words != nullptr && copy == nullptr) *error = made.reason;
    if (copy != nullptr) {
      copy->setMemMapAdd(words->memMapAdd());
      std::vector<std::uint16_t> run(0x8000);
      for (std::uint32_t at = 0; at < words->memorySize() && copy != nullptr;
           at += 0x8000) {
        const std::size_t count =
            std::min<std::uint32_t>(0x8000, words->memorySize() - at);
        if (!words->ReadWords(at, count, run.data()) ||
            copy->WriteWords(at, count, run.data()) != 0)
          copy.reset();
      }
    }
  }
  opened.card.reset();
  if (copy == nullptr && error->empty())
    *error = reporter.messages.empty() ? "its memory could not be read"
                                       : OneLine(reporter.messages.front());
  return copy;
}

}  // namespace

LoadForecast ForecastLoadOnceUnloaded(const std::string& bankPath,
                                      const std::string& cardName) {
  LoadForecast forecast;
  ScratchFolder scratch;
  std::unique_ptr<CardSnapshot> snapshot;
  std::string folder;
  std::unique_ptr<CardImage> copy;
  CardFileError openError;
  if (EmulatedCards()) {
    snapshot = CardSnapshot::Take(DevicesFolder(), cardName, &forecast.message);
    if (snapshot == nullptr) return forecast;
    folder = snapshot->folder();
    copy = CardImage::OpenExclusive(snapshot->imagePath(), &openError);
    if (copy == nullptr) {
      forecast.message = "card " + cardName + ": " + openError.reason;
      return forecast;
    }
    copy->setFaults(CardFaultTable{});
  } else {
    if (int failed = MakeTemporaryFolder("kestrun-use-", &scratch.path)) {
      forecast.message = "cannot make a folder for the card's copy: " +
                         std::string(std::strerror(failed));
      return forecast;
    }
    folder = scratch.path;
    copy = CopyThroughDriver(cardName, CardImagePath(folder, cardName),
                             &forecast.message);
    if (copy == nullptr) return forecast;
  }
  {
    std::string readError;
    check::ImageCardWords words(
        *copy, [&](const std::string& text) { readError = text; });
    const card_tool::UnloadOutcome unloaded =
        card_tool::UnloadUserBanks(words, cardName, true, nullptr);
    if (unloaded.status == card_tool::UnloadStatus::kRefused ||
        unloaded.status == card_tool::UnloadStatus::kFailed) {
      forecast.result = LoadForecast::Result::kFails;
      forecast.stage = "unload";
      forecast.message = readError.empty() ? unloaded.message : readError;
      return forecast;
    }
  }
  const std::string imagePath = copy->path();
  copy.reset();  // the device layer takes the copy's lock now

  // kestrun's own exchange and load on the copy, opened through a device
  // access of its own over the copy's folder.
  CardFileError viewError;
  std::unique_ptr<const CardImage> view =
      CardImage::OpenReadOnly(imagePath, &viewError);
  DryRunHooks hooks;
  if (view != nullptr) hooks.portWritten = PortWrittenSinceNow(*view);
  const std::unique_ptr<DeviceAccess> devices = EmulatedDevicesIn(folder);
  const DryRun run = RunDryLoad(bankPath, cardName, *devices, hooks);
  if (!run.opened) {
    forecast.message = "the card's copy: " + DescribeWin32Error(run.openError);
  } else if (run.outcome == DownloadOutcome::kDownloaded) {
    forecast.result = LoadForecast::Result::kSucceeds;
  } else {
    forecast.result = LoadForecast::Result::kFails;
    forecast.stage = DryRunStepName(run.step);
    forecast.message = run.messages.empty() ? "a bank was still on the card"
                                            : OneLine(run.messages.front());
  }
  return forecast;
}

}  // namespace kestrun::banktool
