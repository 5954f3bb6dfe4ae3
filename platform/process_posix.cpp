#include "platform/process.h"

#include <unistd.h>

#include <array>

namespace kestrun {

std::string ExecutablePath() {
  std::array<char, 4096> buffer{};
  ssize_t length =
      ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return std::string();
  return std::string(buffer.data(), static_cast<size_t>(length));
}

void ConnectStandardStreams() {}

}  // namespace kestrun
