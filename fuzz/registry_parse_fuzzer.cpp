// Fuzz target: the configuration store's parser of registry export files,
// over any bytes (UTF-8 or UTF-16LE text, or neither).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  kestrun::RegistryFault fault;
  auto keys = kestrun::registry_text::ParseKeys(
      std::string_view(reinterpret_cast<const char*>(data), size), &fault);
  // A file that is not parsed says what is wrong with it.
  if (keys == nullptr && (fault.line < 0 || fault.text.empty())) std::abort();
  return 0;
}
