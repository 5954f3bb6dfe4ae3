// EmulatedDevices(): the device access layer over the emulated cards. The
// device path "\\.\NAME" opens the card whose image is the file NAME in the
// devices folder ($KESTRUN_DEVICES, default /var/lib/kestrun/devices); the
// card's driver answers DeviceIoControl in this process.
//
// Errors of CreateFileA:
//   ERROR_INVALID_PARAMETER  no path, or a creation disposition other than
//                            OPEN_EXISTING (a card cannot be created here)
//   ERROR_FILE_NOT_FOUND     a path without the "\\.\" prefix (only the
//                            device namespace holds cards), or no image NAME
//   ERROR_INVALID_NAME       NAME empty, ".", "..", or holding '/' or '\',
//                            so that no name reaches outside the folder
//   ERROR_BAD_FORMAT         NAME is not a card image
//   ERROR_SHARING_VIOLATION  the card is open, here or in another process
//   ERROR_ACCESS_DENIED      the image may not be opened for writing
//   ERROR_GEN_FAILURE (31)   any other failure of the system
//
// Thread rules: any thread may call; the handle table is guarded, each card
// serves one call at a time, and the last error is kept per thread.
//
// SystemDevices() (platform/device.h) is this layer on Linux, and on Windows
// when KESTRUN_DEVICES is set; system_devices_posix.cpp and
// system_devices_win32.cpp make that choice.
#ifndef KESTRUN_EMULATOR_SYSTEM_DEVICES_H_
#define KESTRUN_EMULATOR_SYSTEM_DEVICES_H_

#include <memory>
#include <string>

#include "platform/device.h"

namespace kestrun {

// The one emulated device access of the process.
DeviceAccess& EmulatedDevices();

// An emulated device access of its own over the cards of `folder` (not
// empty), whatever the devices folder is: a dry run's over the snapshot of a
// card. Its handles are its own.
std::unique_ptr<DeviceAccess> EmulatedDevicesIn(const std::string& folder);

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_SYSTEM_DEVICES_H_
