#include "bank/block_planning.h"

#include <optional>

#include "bank/chunks.h"
#include "bank/free_space.h"
#include "bank/memory_table.h"

namespace kestrun {
namespace {

// Where a chunk's body lies in the file and how long it is.
struct ChunkBody {
  std::uint32_t dataStart = 0;
  std::int32_t size = 0;  // bytes
};

// The body of the chunk at `offset`. Empty after reporting when the file
// ends inside the size field, or when the body is too large to count in
// signed 32-bit bytes or to address with a 32-bit file offset.
std::optional<ChunkBody> ReadChunkBody(std::FILE* file, long offset,
                                       const char* id, ErrorReporter& errors) {
  const std::optional<std::uint32_t> size = ReadChunkSize(file, offset);
  if (!size) {
    ReportErrorf(errors, "Chunk %s is cut short in user bank", id);
    return std::nullopt;
  }
  const std::uint64_t dataStart = static_cast<std::uint64_t>(offset) + 8;
  if (*size > 0x7FFFFFFFu || dataStart + *size > 0xFFFFFFFFu) {
    ReportErrorf(errors, "Chunk %s is too large in user bank (%lu bytes)", id,
                 static_cast<unsigned long>(*size));
    return std::nullopt;
  }
  return ChunkBody{static_cast<std::uint32_t>(dataStart),
                   static_cast<std::int32_t>(*size)};
}

// Places blocks one at a time and lists them in the order planned.
class BlockPlanner {
 public:
  BlockPlanner(MemoryMappingTable& table, ErrorReporter& errors)
      : table_(table), errors_(errors) {}

  // Places a block, records it in the table and appends it to the list;
  // stores its card address in `*address`. False after reporting.
  bool Plan(std::int32_t length, std::uint32_t fileOffset, std::uint16_t kind,
            CardAddress* address) {
    std::optional<FreeSpaceList> spans = BuildFreeSpaceList(table_, errors_);
    if (!spans) {
      errors_.ReportError("Error in spliting Memory Mapping");
      return false;
    }
    BankBlock block;
    block.length = length;
    block.fileOffset = fileOffset;
    block.kind = kind;
    if (!ChooseBlockPlace(*spans, length, &block.cardAddress, errors_)) {
      return false;
    }
    const CardAddress placed = block.cardAddress;
    blocks_.push_back(block);
    if (!RecordPlacedBlock(table_, placed, length, kind, errors_)) return false;
    *address = placed;
    return true;
  }

  std::vector<BankBlock> TakeList() { return std::move(blocks_); }

 private:
  MemoryMappingTable& table_;
  ErrorReporter& errors_;
  std::vector<BankBlock> blocks_;
};

}  // namespace

std::uint16_t SampleKindWord(int piece, int slot) {
  const unsigned high = static_cast<unsigned>(piece * 16 + slot) & 0xFFu;
  return static_cast<std::uint16_t>((high << 8) | kSampleKind);
}

std::uint16_t ParameterKindWord(int slot) {
  const unsigned high = static_cast<unsigned>(slot) & 0xFFu;
  return static_cast<std::uint16_t>((high << 8) | kParameterKind);
}

std::uint64_t SamplePiecesOf(std::uint64_t bytes) {
  return bytes / kSamplePieceBytes + 1;
}

ParameterPages ParameterPagesOf(std::uint64_t bytes) {
  ParameterPages pages;
  if (bytes > kParameterPageBytes) {
    const std::uint64_t rest = bytes - kParameterPageBytes;
    pages.count = 2;
    pages.words[0] = kParameterPageWords;
    pages.words[1] = rest / 2;
    pages.tooMany = rest > kParameterPageBytes;
  } else {
    pages.count = 1;
    pages.words[0] = bytes / 2;
  }
  return pages;
}

BlockCuts CutBankBlocks(std::optional<BodySpan> samples, BodySpan parameters,
                        int slot) {
  BlockCuts cuts;
  if (samples && SamplePiecesOf(samples->size) > kSamplePieces) {
    cuts.refusal = BlockCutRefusal::kTooManySamplePieces;
    return cuts;
  }
  if (parameters.size < 2) {
    cuts.refusal = BlockCutRefusal::kNoParameterWord;
    return cuts;
  }
  if (samples) {
    // Whole pieces, then always a last piece with 16 words beyond the data.
    const std::uint64_t full = samples->size / kSamplePieceBytes;
    for (std::uint64_t k = 0; k <= full; ++k) {
      BlockCut cut;
      cut.index = static_cast<int>(k);
      cut.fileOffset = samples->offset + k * kSamplePieceBytes;
      cut.words = k < full ? kSamplePieceWords
                           : (samples->size % kSamplePieceBytes) / 2 +
                                 kSampleTailWords;
      cut.kind = SampleKindWord(cut.index, slot);
      cuts.blocks.push_back(cut);
    }
  }
  const ParameterPages pages = ParameterPagesOf(parameters.size);
  for (int page = 0; page < pages.count; ++page) {
    if (page == 1 && pages.tooMany) {
      cuts.refusal = BlockCutRefusal::kTooManyParameterPages;
      break;
    }
    // A lone byte after the first page holds no word: no second page.
    if (pages.words[page] == 0) break;
    BlockCut cut;
    cut.index = page;
    cut.fileOffset =
        parameters.offset + page * std::uint64_t{kParameterPageBytes};
    cut.words = pages.words[page];
    cut.kind = ParameterKindWord(slot);
    cuts.blocks.push_back(cut);
  }
  return cuts;
}

std::optional<std::vector<BankBlock>> PlanBankBlocks(
    std::FILE* file, SamplePieceAddresses& sampleAddresses,
    ParameterPageAddresses& parameterAddresses, MemoryMappingTable& table,
    int slot, ErrorReporter& errors) {
  sampleAddresses.fill(0);
  parameterAddresses.fill(0);
  if (slot < 0 || slot >= kBankSlots) {
    ReportErrorf(errors, "Bank slot %d does not exist, the card has %d", slot,
                 kBankSlots);
    return std::nullopt;
  }

  // Everything that can be refused from the chunk sizes alone is refused
  // before the first block is placed.
  std::optional<ChunkBody> samples;
  const long sampleChunk = FindChunk(file, "SAMP", false, errors);
  if (sampleChunk >= 0) {
    samples = ReadChunkBody(file, sampleChunk, "SAMP", errors);
    if (!samples) return std::nullopt;
    const auto pieces = static_cast<std::int32_t>(
        SamplePiecesOf(static_cast<std::uint64_t>(samples->size)));
    if (pieces > kSamplePieces) {
      ReportErrorf(errors,
                   "Too many sample pieces in user bank: %d, the card takes "
                   "at most %d",
                   pieces, kSamplePieces);
      return std::nullopt;
    }
  }
  const long parameterChunk = FindChunk(file, "PARA", true, errors);
  if (parameterChunk < 0) return std::nullopt;
  std::optional<ChunkBody> parameters =
      ReadChunkBody(file, parameterChunk, "PARA", errors);
  if (!parameters) return std::nullopt;
  if (parameters->size < 2) {
    ReportErrorf(errors,
                 "Chunk PARA is too short in user bank: %d bytes, a parameter "
                 "page needs at least 2",
                 parameters->size);
    return std::nullopt;
  }

  const BlockCuts cuts = CutBankBlocks(
      samples ? std::optional<BodySpan>(BodySpan{
                    samples->dataStart,
                    static_cast<std::uint64_t>(samples->size)})
              : std::nullopt,
      BodySpan{parameters->dataStart,
               static_cast<std::uint64_t>(parameters->size)},
      slot);
  BlockPlanner planner(table, errors);
  for (const BlockCut& cut : cuts.blocks) {
    // The bodies end below 4 GiB and hold less than 2 GiB (ReadChunkBody):
    // every offset and length fits.
    CardAddress* address = (cut.kind & 0xFF) == kSampleKind
                               ? &sampleAddresses[cut.index]
                               : &parameterAddresses[cut.index];
    if (!planner.Plan(static_cast<std::int32_t>(cut.words),
                      static_cast<std::uint32_t>(cut.fileOffset), cut.kind,
                      address)) {
      return std::nullopt;
    }
  }
  if (cuts.refusal == BlockCutRefusal::kTooManyParameterPages) {
    errors.ReportError("More than 2 parameters page");
    return std::nullopt;
  }
  return planner.TakeList();
}

}  // namespace kestrun
