// SystemDevices() on Windows: the emulated cards when KESTRUN_DEVICES names
// their folder, else the system's devices through kernel32, where the card's
// kernel driver answers.
#include "platform/windows_api.h"

#include <cstdlib>

#include "emulator/card_folder.h"
#include "emulator/system_devices.h"
#include "platform/device.h"
#include "platform/kernel_devices.h"

namespace kestrun {

// Chosen on each call, from the environment as it is then: the loader asks
// once, before it opens the card.
DeviceAccess& SystemDevices() {
  const char* folder = std::getenv(kDevicesFolderVariable);
  if (folder != nullptr && *folder != '\0') return EmulatedDevices();
  return KernelDevices();
}

}  // namespace kestrun
