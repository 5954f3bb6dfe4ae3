/*
 * Rehearses a bank load on a throwaway copy of a card and turns the outcome into a result, a stage
 * and a message. ForecastLoadOnceUnloaded makes the copy, by snapshot or by reading through the
 * driver, empties it, points the devices folder variable at its folder and runs the download
 * sequence there. A reporter collects the errors while a watch, reached through a file-level
 * pointer, records the stage. The copy must be closed before the device layer opens it, and the
 * variable is put back at the end.
 */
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
#include "platform/device.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "tools/check/driver_card_words.h"
#include "tools/check/image_card_words.h"
#include "tools/kestrun-bank/plan_snapshot.h"
#include "tools/kestrun-card/card_unload.h"

namespace kestrun::banktool {
namespace {

// Keeps the messages; the first one is the load's failure.
class KeepingReporter final : public ErrorReporter {
 public:
  void ReportError(const std::string& text) override {
    // Makes one line of the message: trailing newlines go and inner ones become spaces, so
    // "a\nb\n" is kept as "a b".
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    for (char& c : line)
      if (c == '\n') c = ' ';
    messages.push_back(line);
  }
  std::vector<std::string> messages;
};

// The stage the forecast's load has reached, told from inside the loader's
// own load (bank/download_user_bank.h DownloadUserBankObserved).
class StageWatch final : public BankLoadObserver {
 public:
  void StageBegins(BankLoadStage stage, const BankLoadContext&) override {
    switch (stage) {
      case BankLoadStage::kPreparation:
        name = "preparation";
        break;
      case BankLoadStage::kUpload:
        name = "upload";
        break;
      case BankLoadStage::kCommit:
        name = "commit";
        break;
    }
  }
  void StageEnded(BankLoadStage, bool, const BankLoadContext&) override {}
  // Points only at string literals, so it stays valid after the load has returned; each new stage
  // overwrites the one before, leaving the last one begun.
  const char* name = "";
};

// The download sequence takes its loader as a plain function: the watch of
// the one forecast running reaches it through here.
StageWatch* current_watch = nullptr;

BankLoadResult WatchedLoad(std::FILE* file, ProgressControl* progress,
                           CardConnection& card, ErrorReporter& errors,
                           const JournalTarget* journal) {
  const BankLoadResult result =
      DownloadUserBankObserved(file, progress, card, errors, current_watch,
                               journal);
  // The loader is done here, yet the download sequence may still fail; naming the next step keeps
  // such a failure from being put down to the commit.
  if (result == BankLoadResult::kLoaded)
    current_watch->name = "sweep of the channels after the load";
  return result;
}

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
  // On Windows cards count as emulated only when the variable is set and not empty; elsewhere they
  // always do.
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
    // The inner block ends the word reader's life before opened.card is reset, since it works over
    // that card's connection.
    std::unique_ptr<check::DriverCardWords> words =
        check::DriverCardWords::Open(opened.card->connection());
    CardFileError made;
    if (words != nullptr)
      copy = CardImage::CreateBlank(path, words->memorySize(), &made);
    if (words != nullptr && copy == nullptr) *error = made.reason;
    if (copy != nullptr) {
      copy->setMemMapAdd(words->memMapAdd());
      // Copies in runs of at most 0x8000 words: a memory of 0x14000 words takes two full runs and
      // one of 0x4000. A failed read or write drops the copy, which also ends the loop.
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
  // A reason from CreateBlank is kept; otherwise the first message reported while opening or
  // reading explains the null copy.
  if (copy == nullptr && error->empty())
    *error = reporter.messages.empty() ? "its memory could not be read"
                                       : reporter.messages.front();
  return copy;
}

}  // namespace

LoadForecast ForecastLoadOnceUnloaded(const std::string& bankPath,
                                      const std::string& cardName) {
  LoadForecast forecast;
  // Declared before snapshot and copy, so destroyed after them: on every return the image is
  // closed before its folder is removed.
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
    // Forced, so findings about the tables do not stop it, and without a journal, as the copy is
    // thrown away. kNothing passes as well as kUnloaded: a card without user banks is ready for
    // the load.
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
  copy.reset();  // the device layer takes the copy's lock now

  const char* chosen = std::getenv(kDevicesFolderVariable);
  // Copied into a string because changing the environment may invalidate getenv's pointer; the
  // optional tells an unset variable from an empty one.
  const std::optional<std::string> variableBefore =
      chosen != nullptr ? std::optional<std::string>(chosen) : std::nullopt;
  // The variable holds for the whole process, so no return may come between here and its restoring
  // below. That is why a failed open takes a branch instead of returning early.
  SetEnvironmentValue(kDevicesFolderVariable, folder);
  KeepingReporter reporter;
  CardOpening opened = CardOpening::Open(SystemDevices(), cardName, reporter,
                                         CardJournalUse::kNone);
  if (opened.card == nullptr) {
    forecast.message =
        "the card's copy: " + DescribeWin32Error(opened.error);
  } else {
    CardConnection& card = opened.card->connection();
    StageWatch watch;
    // Stands as the stage if the download sequence ends before the loader begins one.
    watch.name = "switch to UART mode before the load";
    current_watch = &watch;
    SetDriverMode(card, 0);
    const DownloadOutcome outcome =
        DownloadSoundBank(bankPath.c_str(), nullptr, card, WatchedLoad);
    // The watch dies with this block, so the pointer must not outlive it.
    current_watch = nullptr;
    SetDriverMode(card, 1);
    opened.card.reset();
    if (outcome == DownloadOutcome::kDownloaded) {
      forecast.result = LoadForecast::Result::kSucceeds;
    } else {
      forecast.result = LoadForecast::Result::kFails;
      forecast.stage = watch.name;
      // The first message is nearest the cause. A sequence that fails without any message is taken
      // as one that found a bank still loaded.
      forecast.message = reporter.messages.empty()
                             ? "a bank was still on the card"
                             : reporter.messages.front();
    }
  }
  if (variableBefore)
    SetEnvironmentValue(kDevicesFolderVariable, *variableBefore);
  else
    ClearEnvironmentValue(kDevicesFolderVariable);
  return forecast;
}

}  // namespace kestrun::banktool
