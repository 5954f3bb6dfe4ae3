#include "platform/windows_api.h"

#include <vector>

#include "platform/ui/executable_path.h"

namespace kestrun {

std::string ExecutablePath() {
  // The call cuts a path that does not fit and says so only by filling the
  // whole buffer: grow until it fits.
  for (::DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::vector<char> buffer(size);
    ::DWORD length = ::GetModuleFileNameA(nullptr, buffer.data(), size);
    if (length == 0) return std::string();
    if (length < size) return std::string(buffer.data(), length);
  }
  return std::string();
}

}  // namespace kestrun
