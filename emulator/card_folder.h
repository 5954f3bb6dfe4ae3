// Where card images live: the devices folder, $KESTRUN_DEVICES or else
// /var/lib/kestrun/devices on Linux and %ProgramData%\Kestrun\devices on
// Windows, holds one image file per card, named as the card.
//
// A card name must be one plain file name, so that no configured or typed
// name reaches a file outside the folder: empty, ".", ".." and names holding
// '/' or '\' (or, on Windows, ':') are refused.
//
// Thread rules: plain functions; DevicesFolder reads the environment.
#ifndef KESTRUN_EMULATOR_CARD_FOLDER_H_
#define KESTRUN_EMULATOR_CARD_FOLDER_H_

#include <string>
#include <string_view>

namespace kestrun {

constexpr const char* kDevicesFolderVariable = "KESTRUN_DEVICES";

// The devices folder when KESTRUN_DEVICES does not name one.
std::string DefaultDevicesFolder();
// $KESTRUN_DEVICES when set and not empty, else the default folder.
std::string DevicesFolder();

// Whether `name` is one plain file name.
bool IsPlainCardName(std::string_view name);

// The image path of card `name` in `folder` (joined with the system's
// separator unless `folder` ends in one).
std::string CardImagePath(const std::string& folder, std::string_view name);

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_CARD_FOLDER_H_
