#include "bank/relocation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "bank/chunks.h"

namespace kestrun {
namespace {

// The process-wide group state; see RelocationState().
int relocationState = 0;
int relocationPageIndex = 0;

constexpr char kSlotMessage[] = "Free Block in ROM or snd bk nb too large.";
constexpr char kSizeMessage[] = "RLOC chunk size % 6 != 0";
constexpr char kShortSizeMessage[] = "Error in reading chunk RLOC";
constexpr char kPageMessage[] =
    "Ma2 Page change, whereas loop, phi, end not updated for last one.";
constexpr char kLoopMessage[] =
    "Ma2 Loop change, whereas page wasn't the last relloc.";
constexpr char kObjectMessage[] = "assume Ma2 Loop and not Ma2 xfer object!";
constexpr char kPhiMessage[] = "Mb end or phi unexpected relloc";

// A group entry out of order: the state is closed and the load ends.
int FailSequence(ErrorReporter& errors, const char* message) {
  errors.ReportError(message);
  relocationState = 0;
  return kRelocationFailed;
}

// Applies one entry at word w of the piece. Returns kRelocationComplete when
// it has been applied (or has nothing to do), else kRelocationCut or
// kRelocationFailed.
int ApplyEntry(std::uint8_t kind, int w, std::uint16_t* p, int words,
               const SamplePieceAddresses& samplePieceAddresses,
               std::uint16_t base, ErrorReporter& errors) {
  switch (kind) {
    case kBlockOffset:
      p[w] = static_cast<std::uint16_t>(p[w] + base);
      return kRelocationComplete;

    case kMa2Page: {
      if (relocationState != 0) return FailSequence(errors, kPageMessage);
      if (w + 2 >= words) return kRelocationCut;
      relocationState = 1;
      relocationPageIndex = (p[w + 2] >> 6) & 0x7F;
      const CardAddress a = samplePieceAddresses[relocationPageIndex];
      p[w + 2] = static_cast<std::uint16_t>((p[w + 2] & 0xE03F) +
                                            ((a >> 18) << 6));
      return kRelocationComplete;
    }

    case kMa2Loop: {
      // The state is tested before the bounds: a loop entry out of order is
      // refused even when it would not fit.
      if (relocationState != 1) return FailSequence(errors, kLoopMessage);
      if (w + 1 >= words) return kRelocationCut;
      if ((p[w + 1] & 1) == 0) return FailSequence(errors, kObjectMessage);
      relocationState = 2;
      const CardAddress a = samplePieceAddresses[relocationPageIndex];
      std::uint32_t t = static_cast<std::uint32_t>(p[w]) * 0x1000u +
                        (p[w + 1] >> 4);
      t += (a & 0x3FFFFu) << 10;
      p[w] = static_cast<std::uint16_t>(t >> 12);
      p[w + 1] = static_cast<std::uint16_t>(((t & 0xFFFu) << 4) | 1u);
      return kRelocationComplete;
    }

    case kMbPhiEnd: {
      // The bounds are tested first: the entry is taken again, in the same
      // state, at the start of the next piece.
      if (w + 1 >= words) return kRelocationCut;
      if (relocationState == 2) {
        relocationState = 3;
      } else if (relocationState == 3) {
        relocationState = 0;
      } else {
        return FailSequence(errors, kPhiMessage);
      }
      const CardAddress a = samplePieceAddresses[relocationPageIndex];
      std::uint32_t t = static_cast<std::uint32_t>(p[w]) |
                        (static_cast<std::uint32_t>(p[w + 1]) << 16);
      t += (a & 0x3FFFFu) << 14;
      p[w] = static_cast<std::uint16_t>(t & 0xFFFFu);
      p[w + 1] = static_cast<std::uint16_t>(t >> 16);
      return kRelocationComplete;
    }

    default:
      return kRelocationComplete;  // kinds 4..255 are not relocations
  }
}

}  // namespace

int RelocationState() { return relocationState; }
int RelocationPageIndex() { return relocationPageIndex; }

void ResetRelocationState() {
  relocationState = 0;
  relocationPageIndex = 0;
}

int ReadRelocationBatch(RelocationEntry buffer[kRelocationBatchEntries],
                        long& offset, long& remaining, std::FILE* file) {
  const long wanted = std::min<long>(remaining, kRelocationBatchEntries);
  if (wanted <= 0) return 0;
  if (std::fseek(file, offset, SEEK_SET) != 0) return 0;
  std::array<unsigned char, kRelocationBatchEntries * kRelocationEntryBytes>
      bytes;
  const std::size_t got =
      std::fread(bytes.data(), 1,
                 static_cast<std::size_t>(wanted) * kRelocationEntryBytes,
                 file);
  const int count = static_cast<int>(got / kRelocationEntryBytes);
  for (int i = 0; i < count; ++i) {
    const unsigned char* record = &bytes[i * kRelocationEntryBytes];
    buffer[i].offset = static_cast<std::uint32_t>(record[0]) |
                       (static_cast<std::uint32_t>(record[1]) << 8) |
                       (static_cast<std::uint32_t>(record[2]) << 16) |
                       (static_cast<std::uint32_t>(record[3]) << 24);
    buffer[i].kind = record[4];
  }
  remaining -= count;
  offset += static_cast<long>(count) * kRelocationEntryBytes;
  return count;
}

bool LoadRelocationTable(std::FILE* file, RelocationTable& table,
                         ErrorReporter& errors) {
  table = RelocationTable{};
  const long chunk = FindChunk(file, "RLOC", true, errors);
  if (chunk == -1) return false;
  const std::optional<std::uint32_t> size = ReadChunkSize(file, chunk);
  if (!size) {
    // The id is there but the file ends inside its size: no entries can be
    // trusted, and loading unrelocated parameters would corrupt the bank.
    errors.ReportError(kShortSizeMessage);
    return false;
  }
  if (*size % kRelocationEntryBytes != 0) {
    errors.ReportError(kSizeMessage);  // not a format: the '%' is text
    return false;
  }
  long remaining = static_cast<long>(*size / kRelocationEntryBytes);
  long offset = chunk + 8;
  RelocationEntry batch[kRelocationBatchEntries];
  for (;;) {
    const int count = ReadRelocationBatch(batch, offset, remaining, file);
    if (count == 0) break;
    table.entries.insert(table.entries.end(), batch, batch + count);
  }
  table.ascending = std::is_sorted(
      table.entries.begin(), table.entries.end(),
      [](const RelocationEntry& a, const RelocationEntry& b) {
        return a.offset < b.offset;
      });
  table.file = file;
  return true;
}

int ApplyRelocations(const BankBlock& block, std::uint16_t* piece, int words,
                     const SamplePieceAddresses& samplePieceAddresses,
                     std::FILE* file, std::uint16_t base,
                     ErrorReporter& errors, RelocationTable& table,
                     int& wordsToSend) {
  wordsToSend = 0;
  if ((block.kind >> 8) > 7) {
    errors.ReportError(kSlotMessage);
    return kRelocationFailed;
  }
  if (table.file == nullptr || table.file != file) {
    if (!LoadRelocationTable(file, table, errors)) return kRelocationFailed;
  }
  if (words < 0) words = 0;

  const std::int64_t first = block.fileOffset;
  const std::int64_t end = first + 2 * static_cast<std::int64_t>(words);
  auto entry = table.entries.begin();
  if (table.ascending) {
    // Entries before the piece would all be skipped; start at the first one
    // that can fall in it, and stop at the first one past it.
    entry = std::lower_bound(
        table.entries.begin(), table.entries.end(), first,
        [](const RelocationEntry& e, std::int64_t offset) {
          return e.offset < offset;
        });
  }
  for (; entry != table.entries.end(); ++entry) {
    const std::int64_t offset = entry->offset;
    if (offset < first || offset >= end) {
      if (table.ascending && offset >= end) break;
      continue;
    }
    const int w = static_cast<int>((offset - first) / 2);
    const int result = ApplyEntry(entry->kind, w, piece, words,
                                  samplePieceAddresses, base, errors);
    if (result == kRelocationCut) {
      // The piece ends just before the entry's word, so that the whole
      // entry lies in the next piece.
      wordsToSend = w;
      return kRelocationCut;
    }
    if (result == kRelocationFailed) return kRelocationFailed;
  }
  wordsToSend = words;
  return kRelocationComplete;
}

}  // namespace kestrun
