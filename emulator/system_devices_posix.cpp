// SystemDevices() on Linux: the emulated cards, always.
#include "emulator/system_devices.h"
#include "platform/device.h"

namespace kestrun {

DeviceAccess& SystemDevices() { return EmulatedDevices(); }

}  // namespace kestrun
