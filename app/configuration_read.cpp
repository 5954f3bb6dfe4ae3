/*
 * Reads the card's device name and the bank's path from the registry into plain result structs.
 * The two Read functions copy one item into a fixed buffer and close the key before they look at
 * the result, so no handle outlives a call. Nothing is reported here: a read that stops early
 * leaves the remaining fields at their defaults, and the caller tells the cases apart by them.
 */
#include "app/configuration_read.h"

#include <algorithm>
#include <array>

namespace kestrun {
namespace {

// Opens `path` below `parent` for reading; 0 when it is not there.
HKEY OpenKey(Registry& registry, HKEY parent, const char* path) {
  HKEY key = 0;
  if (registry.RegOpenKeyExA(parent, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 0;
  return key;
}

}  // namespace

std::string DriverParametersKey() {
  const std::string devices = kConfiguredCardKey;
  // Cuts at the last backslash, so a key ending in "\Device0\Devices" becomes one ending in
  // "\Device0".
  return devices.substr(0, devices.rfind('\\'));
}

bool DriverInstalled(Registry& registry) {
  const std::string key = std::string(kConfiguredCardKey) + "\\";
  const HKEY devices = OpenKey(registry, HKEY_LOCAL_MACHINE, key.c_str());
  if (devices == 0) return false;
  registry.RegCloseKey(devices);
  return true;
}

ConfiguredCard ReadConfiguredCard(Registry& registry) {
  ConfiguredCard card;
  const HKEY parameters =
      OpenKey(registry, HKEY_LOCAL_MACHINE, DriverParametersKey().c_str());
  if (parameters == 0) return card;
  registry.RegCloseKey(parameters);
  card.parametersKey = true;
  const HKEY devices = OpenKey(registry, HKEY_LOCAL_MACHINE, kConfiguredCardKey);
  // parametersKey is already true here, which tells a missing Devices key from a missing Device0
  // key.
  if (devices == 0) return card;
  std::array<char, kConfigurationBufferSize> name{};
  DWORD size = name.size();
  const LONG result = registry.RegEnumValueA(devices, 0, name.data(), &size);
  registry.RegCloseKey(devices);
  if (result != ERROR_SUCCESS) return card;
  name.back() = '\0';
  card.name = name.data();
  return card;
}

ConfiguredBank ReadConfiguredBank(Registry& registry) {
  ConfiguredBank bank;
  const HKEY zorvex = OpenKey(registry, HKEY_LOCAL_MACHINE, kZorvexKey);
  if (zorvex == 0) return bank;
  std::array<BYTE, kConfigurationBufferSize> data{};
  DWORD size = data.size();
  const LONG read = registry.RegQueryValueExA(zorvex, kSoundValue, nullptr,
                                              data.data(), &size);
  registry.RegCloseKey(zorvex);
  // Data too long for the buffer ends here too, not only a missing value.
  if (read != ERROR_SUCCESS) {
    bank.state = ConfiguredBank::State::kNoValue;
    return bank;
  }
  // Registry strings need not end in a NUL, so the search stops at the reported size: "ROM" stored
  // in 3 bytes still gives "ROM".
  auto end = data.begin() + std::min<DWORD>(size, data.size());
  bank.path.assign(data.begin(), std::find(data.begin(), end, BYTE{0}));
  bank.state = ConfiguredBank::State::kRead;
  return bank;
}

bool IsRomBank(const std::string& path) { return path == "ROM" || path == "rom"; }

}  // namespace kestrun
