#include "bank/block_planning.h"

#include <optional>

#include "bank/chunks.h"
#include "bank/free_space.h"
#include "bank/memory_table.h"

namespace kestrun {
namespace {

constexpr std::int32_t kSamplePieceWords = kSamplePieceBytes / 2;
constexpr std::int32_t kParameterPageWords = kParameterPageBytes / 2;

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

SampleCut CutSampleData(std::int64_t sampleBytes) {
  SampleCut cut;
  cut.wholePieces = sampleBytes / kSamplePieceBytes;
  cut.lastPieceWords = (sampleBytes % kSamplePieceBytes) / 2 + kSampleTailWords;
  return cut;
}

bool SampleCut::LastPieceFitsAUnit() const {
  return lastPieceWords <= static_cast<std::int64_t>(kUnitSize);
}

std::uint16_t SampleKindWord(int piece, int slot) {
  const unsigned high = static_cast<unsigned>(piece * 16 + slot) & 0xFFu;
  return static_cast<std::uint16_t>((high << 8) | kSampleKind);
}

std::uint16_t ParameterKindWord(int slot) {
  const unsigned high = static_cast<unsigned>(slot) & 0xFFu;
  return static_cast<std::uint16_t>((high << 8) | kParameterKind);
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
    const std::int32_t pieces = samples->size / kSamplePieceBytes + 1;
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

  BlockPlanner planner(table, errors);
  if (samples) {
    // Whole pieces, then always a last piece with 16 words beyond the data.
    const SampleCut cut = CutSampleData(samples->size);
    const auto full = static_cast<std::int32_t>(cut.wholePieces);
    for (std::int32_t k = 0; k <= full; ++k) {
      const std::int32_t length =
          k < full ? kSamplePieceWords
                   : static_cast<std::int32_t>(cut.lastPieceWords);
      const std::uint32_t offset = samples->dataStart +
                                   static_cast<std::uint32_t>(k) *
                                       kSamplePieceBytes;
      if (!planner.Plan(length, offset, SampleKindWord(k, slot),
                        &sampleAddresses[k])) {
        return std::nullopt;
      }
    }
  }

  const std::uint16_t kind = ParameterKindWord(slot);
  std::uint32_t dataStart = parameters->dataStart;
  std::int32_t size = parameters->size;
  int page = 0;
  if (size > static_cast<std::int32_t>(kParameterPageBytes)) {
    if (!planner.Plan(kParameterPageWords, dataStart, kind,
                      &parameterAddresses[0])) {
      return std::nullopt;
    }
    dataStart += kParameterPageBytes;
    size -= kParameterPageBytes;
    page = 1;
  }
  if (size > static_cast<std::int32_t>(kParameterPageBytes)) {
    errors.ReportError("More than 2 parameters page");
    return std::nullopt;
  }
  // A lone byte after the first page holds no word: no second page.
  if (size / 2 > 0 &&
      !planner.Plan(size / 2, dataStart, kind, &parameterAddresses[page])) {
    return std::nullopt;
  }
  return planner.TakeList();
}

}  // namespace kestrun
