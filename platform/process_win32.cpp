#include "platform/windows_api.h"

#include <cstdio>
#include <vector>

#include "platform/process.h"

namespace kestrun {
namespace {

// True when the process was given a usable handle for the stream.
bool HasHandle(::DWORD which) {
  ::HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != reinterpret_cast<::HANDLE>(-1) &&
         ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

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

void ConnectStandardStreams() {
  const bool hasInput = HasHandle(STD_INPUT_HANDLE);
  const bool hasOutput = HasHandle(STD_OUTPUT_HANDLE);
  const bool hasErrors = HasHandle(STD_ERROR_HANDLE);
  if (hasInput && hasOutput && hasErrors) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;  // no console to reach
  // The C runtime's streams, and with them std::cin, std::cout, std::cerr.
  if (!hasInput) std::freopen("CONIN$", "r", stdin);
  if (!hasOutput) std::freopen("CONOUT$", "w", stdout);
  if (!hasErrors) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace kestrun
