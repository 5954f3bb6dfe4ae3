#include "platform/configuration_write.h"

#include <string>

// What the configuration names is read by app/configuration_read.h, the
// loader's own reader; this file keeps what both systems' writers share.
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

}  // namespace kestrun
