/*
 * Asks Windows for the full path and the C runtime for the terminal test.
 */
#include "platform/windows_api.h"

#include <io.h>

#include <cstdio>
#include <vector>

#include "tools/kestrun-bank/use_system.h"

namespace kestrun::banktool {

std::string FullPath(const std::string& path) {
  std::vector<char> full(MAX_PATH + 1);
  for (int tries = 0; tries < 2; ++tries) {
    const ::DWORD length = ::GetFullPathNameA(
        path.c_str(), static_cast<::DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::string();
    if (length < full.size()) return std::string(full.data(), length);
    // When the buffer is too small, the length returned counts the terminating null, so the second
    // try normally fits.
    full.resize(length + 1);
  }
  return std::string();
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace kestrun::banktool
