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
#include "bank/free_space.h"
#include "platform/error_report.h"

namespace kestrun {

constexpr std::uint32_t kSamplePieceBytes = 0x80000;
constexpr std::uint32_t kSamplePieceWords = kSamplePieceBytes / 2;
// A parameter page fills one card page.
constexpr std::uint32_t kParameterPageWords = kPageSize;
constexpr std::uint32_t kParameterPageBytes = 2 * kParameterPageWords;
// Words reserved after the sample data in the last sample piece.
constexpr std::int32_t kSampleTailWords = 16;

// The sample pieces a "SAMP" body of `bytes` makes: its whole pieces, and
// always a last one with the rest (even when there is no rest).
std::uint64_t SamplePiecesOf(std::uint64_t bytes);

// How a "PARA" body of `bytes` falls into parameter pages.
struct ParameterPages {
  int count = 0;  // 2 when the data is larger than one page, else 1
  // The words of each page. Page 1 holds none when a lone byte follows
  // page 0; it is then not planned.
  std::uint64_t words[kParameterPages] = {0, 0};
  bool tooMany = false;  // the data is larger than two pages
};
ParameterPages ParameterPagesOf(std::uint64_t bytes);

// One block as the planning cuts it from the bank's bodies, before it is
// placed: sample piece or parameter page `index`.
struct BlockCut {
  std::uint64_t fileOffset = 0;  // first data byte
  std::uint64_t words = 0;
  std::uint16_t kind = 0;  // also its type in the table
  int index = 0;
};

// Why the cutting stopped early.
enum class BlockCutRefusal {
  kNone,
  kTooManySamplePieces,    // nothing cut
  kNoParameterWord,        // nothing cut
  kTooManyParameterPages,  // the sample pieces and page 0 were cut
};

struct BlockCuts {
  std::vector<BlockCut> blocks;  // in upload order
  BlockCutRefusal refusal = BlockCutRefusal::kNone;
};

// Where a chunk's body lies in the bank file, and its size in bytes.
struct BodySpan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The blocks of a bank into `slot`, as PlanBankBlocks cuts them before it
// places each: the sample pieces of `samples` (if there is a "SAMP" chunk)
// in order, then parameter page 0 and, when there is one, page 1.
BlockCuts CutBankBlocks(std::optional<BodySpan> samples, BodySpan parameters,
                        int slot);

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
