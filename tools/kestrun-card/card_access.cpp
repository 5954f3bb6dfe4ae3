/*
 * Turns a card's name into an open card, through its driver or as an image file, and prints what
 * goes wrong. OpenCard sends device names to the driver side; for an image it first recovers from
 * any commit journal under the exclusive lock, lets that lock go, and then opens the image again
 * through OpenForViewing or OpenForChange. Those two share the name check, which must pass before
 * the image path is used. The opened card keeps image, word access and journal target together for
 * the caller.
 */
#include "tools/kestrun-card/card_access.h"

#include <cstdio>
#include <string_view>

#include "bank/commit_journal.h"
#include "emulator/card_folder.h"
#include "tools/check/image_card_words.h"
#include "tools/kestrun-card/card_unload.h"
#include "tools/kestrun-card/command.h"
#include "tools/kestrun-card/device_card.h"

namespace kestrun::card_tool {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// A card opened as its image file.
template <typename Image>
class ImageCard final : public OpenedCard {
 public:
  ImageCard(std::unique_ptr<Image> image, JournalTarget journal)
      : image_(std::move(image)),
        words_(*image_, PrintError),
        journal_(std::move(journal)) {}
  check::CardWords& words() override { return words_; }
  const CardImage* image() const override { return image_.get(); }
  std::string where() const override { return image_->path(); }
  const JournalTarget* journal() const override { return &journal_; }

 private:
  // Must stay declared ahead of words_, which is built from *image_: members are built in this
  // order and destroyed in reverse.
  std::unique_ptr<Image> image_;
  check::ImageCardWords words_;
  JournalTarget journal_;
};

// Gives the recovery table access over the card's words, and prints each thing it reports as a
// note, not as a failure.
void RecoverJournal(const CardArguments& card, check::CardWords& words) {
  TableCardWords journalWords(words);
  for (const std::string& note :
       RecoverCommitJournal(CommitJournalFolder(card.devices),
                            card.PlainName(), journalWords)) {
    PrintError("note: " + note);
  }
}

}  // namespace

bool CardArguments::IsDevice() const {
  // The name must be longer than the prefix: "\\.\A" is a device named A, while the bare prefix is
  // not a device and PlainName leaves it whole.
  return name.size() > kDevicePrefix.size() &&
         std::string_view(name).substr(0, kDevicePrefix.size()) ==
             kDevicePrefix;
}

std::string CardArguments::PlainName() const {
  return IsDevice() ? name.substr(kDevicePrefix.size()) : name;
}

std::string CardArguments::Folder() const {
  return devices.empty() ? DevicesFolder() : devices;
}

std::string CardArguments::ImagePath() const {
  return CardImagePath(Folder(), PlainName());
}

void AddCardArguments(CLI::App& app, CardArguments& card) {
  app.add_option("NAME", card.name,
                 "The card: its image file in the devices folder; "
                 "\\\\.\\NAME reaches it through its driver, where the "
                 "command allows")
      ->required();
  app.add_option("--devices", card.devices,
                 "The devices folder (default: $KESTRUN_DEVICES, else " +
                     DefaultDevicesFolder() + ")");
}

bool ParseArgument(const char* what, const std::string& text, std::uint64_t max,
                   std::uint64_t* value) {
  std::string problem;
  if (tools::ReadNumberArgument(text, false, max, value, &problem)) return true;
  PrintError(std::string(what) + ": " + problem);
  return false;
}

void PrintError(const std::string& text) {
  std::fprintf(stderr, "kestrun-card: %s\n", text.c_str());
}

int CheckCardName(const CardArguments& card) {
  // Checking the plain name lets one test serve devices and images; it keeps a name such as "../x"
  // from leading out of the devices folder.
  if (IsPlainCardName(card.PlainName())) return kExitOk;
  PrintError("'" + card.PlainName() +
             "' is not a card name: a card is one file name in the devices "
             "folder, without '/' or '\\', and not '.' or '..'");
  return kExitUsage;
}

void PrintCardFileError(const CardArguments& card, const CardFileError& error) {
  const std::string path = card.ImagePath();
  // The first three cases are worded from the card's name and path; the others pass on the reason
  // that came with the error.
  switch (error.status) {
    case CardFileStatus::kNotFound:
      PrintError("no card " + card.name + " in " + card.Folder() + " (" + path +
                 " does not exist)");
      return;
    case CardFileStatus::kLocked:
      PrintError("card " + card.name + " (" + path +
                 ") is in use by another program; try again when it has "
                 "finished");
      return;
    case CardFileStatus::kExists:
      PrintError("card " + card.name + " already exists (" + path +
                 "); --force replaces it");
      return;
    case CardFileStatus::kBadFormat:
      PrintError(path + ": not a card image: " + error.reason);
      return;
    default:
      PrintError(path + ": " + error.reason);
      return;
  }
}

namespace {

// The image-only commands take the card's file, not its driver.
int CheckImageName(const CardArguments& card) {
  // Comes before the name check because PlainName drops the prefix: "\\.\A" would otherwise pass
  // as card A and open its image file.
  if (card.IsDevice()) {
    PrintError("this command works on the card's image file: name the card " +
               card.PlainName() + ", without \\\\.\\");
    return kExitUsage;
  }
  return CheckCardName(card);
}

}  // namespace

std::unique_ptr<const CardImage> OpenForViewing(const CardArguments& card,
                                                int* exitStatus) {
  *exitStatus = CheckImageName(card);
  if (*exitStatus != kExitOk) return nullptr;
  CardFileError error;
  std::unique_ptr<const CardImage> image =
      CardImage::OpenReadOnly(card.ImagePath(), &error);
  if (image == nullptr) {
    PrintCardFileError(card, error);
    *exitStatus = kExitFailed;
  }
  return image;
}

std::unique_ptr<CardImage> OpenForChange(const CardArguments& card,
                                         int* exitStatus) {
  *exitStatus = CheckImageName(card);
  if (*exitStatus != kExitOk) return nullptr;
  CardFileError error;
  std::unique_ptr<CardImage> image =
      CardImage::OpenExclusive(card.ImagePath(), &error);
  if (image == nullptr) {
    PrintCardFileError(card, error);
    *exitStatus = kExitFailed;
  }
  return image;
}

std::unique_ptr<OpenedCard> OpenCard(const CardArguments& card, CardUse use,
                                     int* exitStatus) {
  if (card.IsDevice()) {
    // The session recovers the card's journal as it opens it.
    return OpenDeviceCard(card, exitStatus);
  }
  // A load that ended during its table writes left its journal: the card's
  // tables go back first. That takes the card's lock; while another program
  // holds it, the journal is that program's own, in use, and stays.
  if (IsPlainCardName(card.PlainName()) &&
      CommitJournalExists(CommitJournalFolder(card.devices),
                          card.PlainName())) {
    CardFileError error;
    std::unique_ptr<CardImage> image =
        CardImage::OpenExclusive(card.ImagePath(), &error);
    // A failed open is passed over in silence here: the open further down reports its own failure,
    // and viewing needs no lock at all. The image closes at the end of this block, so that
    // OpenForChange can take the lock afresh.
    if (image != nullptr) {
      check::ImageCardWords words(*image, PrintError);
      RecoverJournal(card, words);
    }
  }
  // Built whether or not a journal exists now, so that a later commit on this card knows where to
  // keep one.
  JournalTarget journal{CommitJournalFolder(card.devices), card.PlainName()};
  if (use == CardUse::kView) {
    std::unique_ptr<const CardImage> image = OpenForViewing(card, exitStatus);
    if (image == nullptr) return nullptr;
    return std::make_unique<ImageCard<const CardImage>>(std::move(image),
                                                        std::move(journal));
  }
  std::unique_ptr<CardImage> image = OpenForChange(card, exitStatus);
  if (image == nullptr) return nullptr;
  return std::make_unique<ImageCard<CardImage>>(std::move(image),
                                                std::move(journal));
}

}  // namespace kestrun::card_tool
