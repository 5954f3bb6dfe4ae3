// Reading which card and which bank the configuration names, as the loader
// reads them at every start (below HKEY_LOCAL_MACHINE): the one reader that
// kestrun, `kestrun-bank use` and `plan`, the chooser and `kestrun-card show`
// share.
//
//   SYSTEM\CurrentControlSet\Services\Korel40\Parameters\Device0
//     subkey "Devices": the name of its first value is the card's device
//     name; the key being there at all says that the driver is installed
//   SOFTWARE\Zorvex, value "Sound": the bank file's path, or "ROM"
//
// Both are read into buffers of kConfigurationBufferSize bytes, up to the
// first NUL; what does not fit is no name.
//
// Thread rules: plain functions over the caller's Registry.
#ifndef KESTRUN_APP_CONFIGURATION_READ_H_
#define KESTRUN_APP_CONFIGURATION_READ_H_

#include <string>

#include "platform/configuration_write.h"
#include "platform/registry.h"

namespace kestrun {

// The card driver's Devices key is kConfiguredCardKey, spelled once beside
// its writer (platform/configuration_write.h); Device0's key is that key
// without its last name.
std::string DriverParametersKey();
inline constexpr char kZorvexKey[] = "SOFTWARE\\Zorvex";
inline constexpr char kSoundValue[] = "Sound";
// Device name and bank path: at most 258 characters and their NUL.
inline constexpr DWORD kConfigurationBufferSize = 259;

// Whether the key that says the driver is installed is there: the Devices
// key (the start-up check).
bool DriverInstalled(Registry& registry);

struct ConfiguredCard {
  bool parametersKey = false;  // Device0's key is there
  std::string name;  // the first value's name under Devices; "" for none
};
ConfiguredCard ReadConfiguredCard(Registry& registry);

struct ConfiguredBank {
  enum class State { kRead, kNoKey, kNoValue };
  State state = State::kNoKey;
  std::string path;  // kRead: the "Sound" data up to its first NUL
};
ConfiguredBank ReadConfiguredBank(Registry& registry);

// The bank names the card's own sounds: nothing is loaded.
bool IsRomBank(const std::string& path);

}  // namespace kestrun

#endif  // KESTRUN_APP_CONFIGURATION_READ_H_
