/*
 * Supplies the fixed folder that DevicesFolder falls back to on Linux.
 */
#include "emulator/card_folder.h"

namespace kestrun {

std::string DefaultDevicesFolder() { return "/var/lib/kestrun/devices"; }

}  // namespace kestrun
