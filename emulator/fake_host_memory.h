// A caller's memory for tests of the card's driver serving another process:
// `bytes` at kBase, an address that is not mapped in the test's own process,
// so that a driver that used the address as it stands would crash rather
// than pass. kBase is an address of this program's width, as the inputs the
// tests build carry it: above 2 GB for 32-bit x86, where a Windows program's
// own memory never lies. An access outside the bytes, or one touching
// `denied`, fails. Counts the accesses.
//
// Thread rules: one thread.
#ifndef KESTRUN_EMULATOR_FAKE_HOST_MEMORY_H_
#define KESTRUN_EMULATOR_FAKE_HOST_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "emulator/card_driver.h"

namespace kestrun {

class FakeHostMemory final : public HostMemory {
 public:
  static constexpr std::uint64_t kBase = sizeof(void*) == 8 ? 0x7F1200000000u
                                                            : 0xC1200000u;

  explicit FakeHostMemory(std::size_t size) : bytes(size) {}

  bool Read(std::uint64_t address, void* out, std::size_t size) override {
    ++reads;
    if (!Allowed(address, size)) return false;
    std::memcpy(out, bytes.data() + (address - kBase), size);
    return true;
  }
  bool Write(std::uint64_t address, const void* in,
             std::size_t size) override {
    ++writes;
    if (!Allowed(address, size)) return false;
    std::memcpy(bytes.data() + (address - kBase), in, size);
    return true;
  }

  std::vector<unsigned char> bytes;
  std::uint64_t denied = 0;  // an address that cannot be reached; 0: none
  int reads = 0;
  int writes = 0;

 private:
  bool Allowed(std::uint64_t address, std::size_t size) const {
    if (address < kBase || address - kBase > bytes.size() ||
        size > bytes.size() - (address - kBase))
      return false;
    return denied == 0 || denied < address || denied >= address + size;
  }
};

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_FAKE_HOST_MEMORY_H_
