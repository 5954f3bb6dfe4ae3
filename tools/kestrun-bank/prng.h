// SplitMix64: the tool's own pseudo-random sequence, so that a synthetic bank
// depends on its seed alone and never on a library's generator or
// distribution, which may differ between systems.
//
// Thread rules: one generator per thread.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_PRNG_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_PRNG_H_

#include <cstdint>

namespace kestrun::banktool {

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // A value below `bound` (which must be above 0); the slight bias of the
  // remainder does not matter for synthetic data.
  std::uint64_t Below(std::uint64_t bound) { return Next() % bound; }

  std::uint16_t Word() { return static_cast<std::uint16_t>(Next() >> 48); }

 private:
  std::uint64_t state_;
};

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_PRNG_H_
