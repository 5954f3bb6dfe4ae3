#include "bank/relocation.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "bank/chunks.h"
#include "emulator/little_endian.h"

namespace kestrun {
namespace {

constexpr char kSlotMessage[] = "Free Block in ROM or snd bk nb too large.";
constexpr char kSizeMessage[] = "RLOC chunk size % 6 != 0";
constexpr char kShortSizeMessage[] = "Error in reading chunk RLOC";
constexpr char kPageMessage[] =
    "Ma2 Page change, whereas loop, phi, end not updated for last one.";
constexpr char kLoopMessage[] =
    "Ma2 Loop change, whereas page wasn't the last relloc.";
constexpr char kObjectMessage[] = "assume Ma2 Loop and not Ma2 xfer object!";
constexpr char kPhiMessage[] = "Mb end or phi unexpected relloc";

// The body is read in steps, so that a size field that promises more than
// the file holds never sizes an allocation by itself.
constexpr std::size_t kReadStepBytes = 0x2000 * kRelocationEntryBytes;

// Keeps the message of a lookup instead of showing it, so that the table
// can report it when the load needs the entries.
class KeptMessage : public ErrorReporter {
 public:
  void ReportError(const std::string& text) override { text_ = text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A group entry out of order: the group is closed and the load ends.
int FailSequence(RelocationGroup& group, ErrorReporter& errors,
                 const char* message) {
  errors.ReportError(message);
  group.state = 0;
  return kRelocationFailed;
}

// Applies one entry at word w of the piece. Returns kRelocationComplete when
// it has been applied (or has nothing to do), else kRelocationCut or
// kRelocationFailed.
int ApplyEntry(std::uint8_t kind, int w, std::uint16_t* p, int words,
               const SamplePieceAddresses& samplePieceAddresses,
               std::uint16_t base, RelocationGroup& group,
               ErrorReporter& errors) {
  switch (kind) {
    case kBlockOffset:
      p[w] = static_cast<std::uint16_t>(p[w] + base);
      return kRelocationComplete;

    case kMa2Page: {
      if (group.state != 0) return FailSequence(group, errors, kPageMessage);
      if (w + 2 >= words) return kRelocationCut;
      group.state = 1;
      group.pageIndex = (p[w + 2] >> 6) & 0x7F;
      const CardAddress a = samplePieceAddresses[group.pageIndex];
      p[w + 2] =
          static_cast<std::uint16_t>((p[w + 2] & 0xE03F) + ((a >> 18) << 6));
      return kRelocationComplete;
    }

    case kMa2Loop: {
      // The state is tested before the bounds: a loop entry out of order is
      // refused even when it would not fit.
      if (group.state != 1) return FailSequence(group, errors, kLoopMessage);
      if (w + 1 >= words) return kRelocationCut;
      if ((p[w + 1] & 1) == 0) {
        return FailSequence(group, errors, kObjectMessage);
      }
      group.state = 2;
      const CardAddress a = samplePieceAddresses[group.pageIndex];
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
      if (group.state == 2) {
        group.state = 3;
      } else if (group.state == 3) {
        group.state = 0;
      } else {
        return FailSequence(group, errors, kPhiMessage);
      }
      const CardAddress a = samplePieceAddresses[group.pageIndex];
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

RelocationTable ReadRelocationTable(std::FILE* file) {
  RelocationTable table;
  KeptMessage missing;
  const long chunk = FindChunk(file, "RLOC", true, missing);
  if (chunk == -1) {
    table.fault = missing.text();
    return table;
  }
  const std::optional<std::uint32_t> size = ReadChunkSize(file, chunk);
  if (!size) {
    // The id is there but the file ends inside its size: no entries can be
    // trusted, and loading unrelocated parameters would corrupt the bank.
    table.fault = kShortSizeMessage;
    return table;
  }
  if (*size % kRelocationEntryBytes != 0) {
    table.fault = kSizeMessage;  // not a format: the '%' is text
    return table;
  }
  std::vector<unsigned char> bytes;
  while (bytes.size() < *size) {
    const std::size_t step =
        std::min<std::size_t>(kReadStepBytes, *size - bytes.size());
    const std::size_t at = bytes.size();
    bytes.resize(at + step);
    const std::size_t got = std::fread(bytes.data() + at, 1, step, file);
    bytes.resize(at + got);
    if (got != step) break;  // the file ends inside the body
  }
  const std::size_t count = bytes.size() / kRelocationEntryBytes;
  table.entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* record = &bytes[i * kRelocationEntryBytes];
    table.entries[i].offset = GetLe32(record);
    table.entries[i].kind = record[4];
  }
  table.ascending =
      std::is_sorted(table.entries.begin(), table.entries.end(),
                     [](const RelocationEntry& a, const RelocationEntry& b) {
                       return a.offset < b.offset;
                     });
  return table;
}

int ApplyRelocations(const BankBlock& block, std::uint16_t* piece, int words,
                     const SamplePieceAddresses& samplePieceAddresses,
                     std::uint16_t base, const RelocationTable& table,
                     RelocationGroup& group, ErrorReporter& errors,
                     int& wordsToSend) {
  wordsToSend = 0;
  if ((block.kind >> 8) > 7) {
    errors.ReportError(kSlotMessage);
    return kRelocationFailed;
  }
  if (!table.fault.empty()) {
    errors.ReportError(table.fault);
    return kRelocationFailed;
  }
  if (words < 0) words = 0;

  const std::int64_t first = block.fileOffset;
  const std::int64_t end = first + 2 * static_cast<std::int64_t>(words);
  auto entry = table.entries.begin();
  if (table.ascending) {
    // Entries before the piece would all be skipped; start at the first one
    // that can fall in it, and stop at the first one past it.
    entry = std::lower_bound(table.entries.begin(), table.entries.end(), first,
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
                                  samplePieceAddresses, base, group, errors);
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
