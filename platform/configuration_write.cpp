#include "platform/configuration_write.h"

#include <algorithm>
#include <vector>

namespace kestrun {

std::string ConfiguredCardNameProblem(const std::string& cardName) {
  // The loader reads the name into 259 bytes, its NUL included.
  constexpr std::size_t kLongest = 258;
  if (cardName.empty()) return "a card name cannot be empty";
  if (cardName.size() > kLongest)
    return "the card name is longer than the " + std::to_string(kLongest) +
           " characters kestrun reads";
  return std::string();
}

std::string ReadConfiguredBank(Registry& registry) {
  HKEY zorvex = 0;
  if (registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zorvex", 0,
                             KEY_READ, &zorvex) != ERROR_SUCCESS)
    return std::string();
  // As the loader reads it: 259 bytes, up to the first NUL.
  std::vector<BYTE> data(259);
  DWORD size = static_cast<DWORD>(data.size());
  const LONG read =
      registry.RegQueryValueExA(zorvex, "Sound", nullptr, data.data(), &size);
  registry.RegCloseKey(zorvex);
  if (read != ERROR_SUCCESS) return std::string();
  auto end = data.begin() + std::min<std::size_t>(size, data.size());
  return std::string(data.begin(), std::find(data.begin(), end, BYTE{0}));
}

}  // namespace kestrun
