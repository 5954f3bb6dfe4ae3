// Where card images live: the devices folder, $KESTRUN_DEVICES or
// /var/lib/kestrun/devices, holds one image file per card, named as the card.
//
// A card name must be one plain file name, so that no configured or typed
// name reaches a file outside the folder: empty, ".", ".." and names holding
// '/' or '\' are refused.
//
// Thread rules: plain functions; DevicesFolder reads the environment.
#ifndef KESTRUN_EMULATOR_CARD_FOLDER_H_
#define KESTRUN_EMULATOR_CARD_FOLDER_H_

#include <string>
#include <string_view>

namespace kestrun {

constexpr const char* kDefaultDevicesFolder = "/var/lib/kestrun/devices";
constexpr const char* kDevicesFolderVariable = "KESTRUN_DEVICES";

// $KESTRUN_DEVICES when set and not empty, else the default folder.
std::string DevicesFolder();

// Whether `name` is one plain file name.
bool IsPlainCardName(std::string_view name);

// The image path of card `name` in `folder`.
std::string CardImagePath(const std::string& folder, std::string_view name);

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_CARD_FOLDER_H_
