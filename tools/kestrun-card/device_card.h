// A card reached through its driver: "\\.\NAME" opened as the loader opens
// it (bank/card_session.h: SystemDevices(), on Linux the emulated card NAME
// in the devices folder, --devices naming that folder for this run; its
// commit journal recovered first, with "kestrun-card: note: ..." lines), its
// memory read and written with the driver's memory calls only
// (tools/check/driver_card_words.h). The device is closed when the card is.
//
// Messages, on standard error: the driver's own ("kestrun-card: Ioctl failed
// with code 87"), and an open that fails with the device's error code:
//   "kestrun-card: cannot open \\.\NAME: REASON (error N)"
// where REASON names the missing card and the folder looked in, a card in
// use, a file that is not a card image, or DeviceOpenCause's cause.
//
// Thread rules: the tool is single-threaded.
#ifndef KESTRUN_TOOLS_KESTRUN_CARD_DEVICE_CARD_H_
#define KESTRUN_TOOLS_KESTRUN_CARD_DEVICE_CARD_H_

#include <memory>

#include "tools/kestrun-card/card_access.h"

namespace kestrun::card_tool {

// Opens the device card.IsDevice() names; on failure prints why and sets
// `*exitStatus` (kExitUsage for a name that is not one, else kExitFailed).
std::unique_ptr<OpenedCard> OpenDeviceCard(const CardArguments& card,
                                           int* exitStatus);

// Whether the device card.IsDevice() would name opens as the loader opens
// it: true also for a card that another program holds open (it is there).
// Otherwise prints why, as OpenDeviceCard does, and sets `*exitStatus`.
bool DeviceCardIsThere(const CardArguments& card, int* exitStatus);

}  // namespace kestrun::card_tool

#endif  // KESTRUN_TOOLS_KESTRUN_CARD_DEVICE_CARD_H_
