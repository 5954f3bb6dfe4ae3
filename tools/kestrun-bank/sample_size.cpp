#include "tools/kestrun-bank/sample_size.h"

#include <algorithm>

#include "bank/block_planning.h"
#include "bank/card_tables.h"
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

namespace kestrun::banktool {
namespace {

using ull = unsigned long long;

// Whole pieces from which the last piece shares a kind word with one of
// them: piece k and piece k + 16.
constexpr std::uint64_t kPiecesPerKindWord = 16;
// The longest rest whose last piece, with its 16 words, still fits a unit.
constexpr std::uint64_t kLongestRest = 2 * (kUnitSize - kSampleTailWords);

// The most bytes of sample data whose pieces, beside `pages` parameter
// pages, make at most `blocks` blocks.
std::uint64_t MostSampleBytes(std::uint64_t blocks, int pages) {
  if (blocks < static_cast<std::uint64_t>(pages) + 1) return 0;
  const std::uint64_t whole = blocks - 1 - pages;
  return whole * kSamplePieceBytes + kLongestRest;
}

std::string Pages(int pages) {
  return FormatText("%d parameter page%s", pages, pages == 1 ? "" : "s");
}

// "the bank's N blocks (N sample pieces and N parameter pages)".
std::string Blocks(const TableRoom& room) {
  return FormatText("the bank's %llu blocks (%llu sample pieces and %s)",
                    static_cast<ull>(room.blocks),
                    static_cast<ull>(room.samplePieces),
                    Pages(room.parameterPages).c_str());
}

// What a load meets when the table is full.
constexpr char kTableFull[] =
    "\"No more available bloc in memory blck table. Can't add new bloc.\"";

}  // namespace

TableRoom TableRoomOf(std::optional<std::uint64_t> sampleBytes,
                      std::uint64_t parameterBytes) {
  TableRoom room;
  room.samplePieces = sampleBytes ? SamplePiecesOf(*sampleBytes) : 0;
  const ParameterPages pages = ParameterPagesOf(parameterBytes);
  // A lone byte after page 0 makes no page 1.
  room.parameterPages =
      pages.count == 2 && pages.words[1] == 0 ? 1 : std::max(pages.count, 1);
  room.blocks = room.samplePieces + room.parameterPages;
  const bool joins = room.samplePieces > kPiecesPerKindWord;
  room.mostBlocks = kBankEntries + (joins ? 1 : 0);
  // Near the bound a bank always has 16 whole pieces and more.
  room.mostSampleBytes =
      MostSampleBytes(kBankEntries + 1, room.parameterPages);
  room.mostFactorySampleBytes =
      MostSampleBytes(kFactoryBlocks, room.parameterPages);
  return room;
}

std::optional<std::string> TableRoomFault(const TableRoom& room) {
  if (room.FitsAnyCard()) return std::nullopt;
  return FormatText(
      "%s cannot all be recorded in any card's memory table: of its %d "
      "entries %d are kept for the memory size, the end marker, the control "
      "area, the MIDI mapping table and its reserve, so at most %llu blocks "
      "fit, and every load fails with %s; at most 0x%llx bytes of sample "
      "data can load beside %s",
      Blocks(room).c_str(), kTableEntries, kTableEntries - kBankEntries,
      static_cast<ull>(room.mostBlocks), kTableFull,
      static_cast<ull>(room.mostSampleBytes),
      Pages(room.parameterPages).c_str());
}

std::optional<std::string> TableRoomWarning(const TableRoom& room) {
  if (room.FitsAFactoryCard() || !room.FitsAnyCard()) return std::nullopt;
  return FormatText(
      "%s are more than the %d a factory card's memory table has room for, "
      "so a load into a factory card fails with %s; at most 0x%llx bytes of "
      "sample data load into a factory card beside %s",
      Blocks(room).c_str(), kFactoryBlocks, kTableFull,
      static_cast<ull>(room.mostFactorySampleBytes),
      Pages(room.parameterPages).c_str());
}

}  // namespace kestrun::banktool
