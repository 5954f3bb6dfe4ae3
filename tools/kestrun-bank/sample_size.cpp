#include "tools/kestrun-bank/sample_size.h"

#include "bank/block_planning.h"
#include "bank/free_space.h"
#include "platform/format_text.h"

namespace kestrun::banktool {

std::optional<std::string> UnloadableSampleSize(std::uint64_t sampleBytes) {
  // Sizes of 2^31 bytes and more are refused by the load for their size.
  if (sampleBytes > 0x7FFFFFFFu) return std::nullopt;
  const SampleCut cut = CutSampleData(sampleBytes);
  if (cut.LastPieceFitsAUnit()) return std::nullopt;
  using ull = unsigned long long;
  const std::uint64_t rest = sampleBytes % kSamplePieceBytes;
  // The longest rest whose piece, with its 16 words, still fits a unit.
  const std::uint64_t longestRest = 2 * (kUnitSize - kSampleTailWords);
  return FormatText(
      "the last sample piece (piece %llu) would be 0x%llx words: the 0x%llx "
      "bytes after the whole pieces and %d words more, longer than the "
      "0x%llx words of the largest block a card can place (one unit), so "
      "every load fails with \"Not enough free space on card\", even on an "
      "empty card; 0x%llx or 0x%llx bytes of sample data would load",
      static_cast<ull>(cut.wholePieces),
      static_cast<ull>(cut.lastPieceWords), static_cast<ull>(rest),
      kSampleTailWords, static_cast<ull>(kUnitSize),
      static_cast<ull>(sampleBytes - rest + longestRest),
      static_cast<ull>(sampleBytes - rest + kSamplePieceBytes));
}

}  // namespace kestrun::banktool
