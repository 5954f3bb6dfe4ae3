#include "emulator/mapped_bytes.h"

#include <cstring>

namespace kestrun {

// A mapped file cannot be shortened on Windows: every mapped byte stays.

bool CopyMappedBytes(void* to, const void* from, std::size_t size) {
  std::memcpy(to, from, size);
  return true;
}

bool FillMappedBytes(void* to, unsigned char value, std::size_t size) {
  std::memset(to, value, size);
  return true;
}

bool MappedPageReadable(const void*) { return true; }

std::size_t MappedPageSize() { return 4096; }

void AdviseScatteredAccess(void*, std::size_t) {}

}  // namespace kestrun
