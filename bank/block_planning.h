// Sample and parameter block planning: before anything is uploaded, the
// bank's sample data ("SAMP") is cut into pieces of 0x40000 words and its
// parameter data ("PARA") into at most two pages, the first of 0x10000 words.
// Each block is placed in free card memory and recorded in the host copy of
// the MemoryMappingTable, one at a time, each against the table as the blocks
// before it have left it.
//
// Thread rules: a plain function over caller-owned values; runs on the
// loader's worker thread only.
#ifndef KESTRUN_BANK_BLOCK_PLANNING_H_
#define KESTRUN_BANK_BLOCK_PLANNING_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "bank/bank_block.h"
#include "bank/card_tables.h"
#include "platform/error_report.h"

namespace kestrun {

constexpr std::uint32_t kSamplePieceBytes = 0x80000;    // 0x40000 words
constexpr std::uint32_t kParameterPageBytes = 0x20000;  // 0x10000 words
// Words reserved after the sample data in the last sample piece.
constexpr std::int32_t kSampleTailWords = 16;

// How sample data of `sampleBytes` bytes is cut: `wholePieces` pieces of
// 0x40000 words, then always a last piece of the rest, in words, and
// kSampleTailWords more. Every block is placed inside one unit of 0x40000
// words (bank/free_space.h), so a last piece longer than a unit finds room on
// no card: a remainder (sampleBytes mod 0x80000) of 0x7FFE2 bytes or more.
struct SampleCut {
  std::int64_t wholePieces = 0;
  std::int64_t lastPieceWords = 0;

  std::int64_t pieces() const { return wholePieces + 1; }
  bool LastPieceFitsAUnit() const;
};
SampleCut CutSampleData(std::int64_t sampleBytes);

// Kind word of sample piece `piece` of the bank in `slot`; it is also the
// piece's block type in the table.
std::uint16_t SampleKindWord(int piece, int slot);
// Kind word of either parameter page of the bank in `slot`.
std::uint16_t ParameterKindWord(int slot);

// Plans every block of the bank in `file` for the bank slot `slot` (0-7):
// sample pieces 0 to the last in order, then parameter page 0 and, when there
// is one, page 1. Fills `sampleAddresses` and `parameterAddresses` with the
// blocks' card addresses (0 where there is none) and records every block in
// `table`. Returns the blocks in that order, or nothing after a failure has
// been reported; `table` may then hold the blocks planned before the failure
// and is to be discarded.
//
// Refused before anything is placed: a "SAMP" or "PARA" chunk that ends
// inside its size field, a chunk of 2^31 bytes or more, sample data that needs
// more than 128 pieces, a missing "PARA" chunk, and parameter data of fewer
// than 2 bytes. Parameter data of more than two pages is refused after the
// first page has been planned, with "More than 2 parameters page".
std::optional<std::vector<BankBlock>> PlanBankBlocks(
    std::FILE* file, SamplePieceAddresses& sampleAddresses,
    ParameterPageAddresses& parameterAddresses, MemoryMappingTable& table,
    int slot, ErrorReporter& errors);

}  // namespace kestrun

#endif  // KESTRUN_BANK_BLOCK_PLANNING_H_
