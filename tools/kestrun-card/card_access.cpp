#include "tools/kestrun-card/card_access.h"

#include <cstdio>

#include "emulator/card_folder.h"
#include "tools/kestrun-card/command.h"

namespace kestrun::card_tool {

std::string CardArguments::Folder() const {
  return devices.empty() ? DevicesFolder() : devices;
}

std::string CardArguments::ImagePath() const {
  return CardImagePath(Folder(), name);
}

void AddCardArguments(CLI::App& app, CardArguments& card) {
  app.add_option("NAME", card.name,
                 "The card: its image file in the devices folder")
      ->required();
  app.add_option("--devices", card.devices,
                 "The devices folder (default: $KESTRUN_DEVICES, else "
                 "/var/lib/kestrun/devices)");
}

void PrintError(const std::string& text) {
  std::fprintf(stderr, "kestrun-card: %s\n", text.c_str());
}

int CheckCardName(const CardArguments& card) {
  if (IsPlainCardName(card.name)) return kExitOk;
  PrintError("'" + card.name +
             "' is not a card name: a card is one file name in the devices "
             "folder, without '/' or '\\', and not '.' or '..'");
  return kExitUsage;
}

void PrintCardFileError(const CardArguments& card, const CardFileError& error) {
  const std::string path = card.ImagePath();
  switch (error.status) {
    case CardFileStatus::kNotFound:
      PrintError("no card " + card.name + " in " + card.Folder() + " (" +
                 path + " does not exist)");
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

std::unique_ptr<const CardImage> OpenForViewing(const CardArguments& card,
                                                int* exitStatus) {
  *exitStatus = CheckCardName(card);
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
  *exitStatus = CheckCardName(card);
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

}  // namespace kestrun::card_tool
