// Sample data sizes that no card can load, told by the loader's own cut of
// the sample data (bank/block_planning.h): the last sample piece holds the
// rest of the data and 16 words more, and when that is longer than one unit
// of 0x40000 words no free span of any card holds it, so every load fails
// with "Not enough free space on card", even on an empty card. `check`
// reports such a bank, `synth` refuses to make one, and `plan` says why its
// load fails.
//
// Thread rules: plain functions.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_SAMPLE_SIZE_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_SAMPLE_SIZE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace kestrun::banktool {

// Nothing when sample data of `sampleBytes` bytes can be placed; otherwise
// why not, as a sentence without a final full stop: the last piece's length,
// the unit it must fit in, the load's message and the nearest loadable sizes.
std::optional<std::string> UnloadableSampleSize(std::uint64_t sampleBytes);

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_SAMPLE_SIZE_H_
