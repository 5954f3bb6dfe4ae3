/*
 * Cross-checks the IMAP, PRIO and RLOC data of a bank file and returns a message for the first
 * inconsistency met, or nullopt. ShapeOfPlannedBlocks reduces the planned blocks to page lengths
 * and counts; CheckImapOffsets receives that shape from its caller, while CheckMa2PagePieces
 * derives it itself. The checks that take a FILE move its read position and do not restore it.
 */
#include "bank/load_checks.h"

#include <algorithm>
#include <cstdint>

#include "bank/card_tables.h"
#include "bank/chunks.h"
#include "bank/midi_mapping.h"
#include "bank/transfer_buffer.h"
#include "platform/format_text.h"

namespace kestrun {
namespace {

// Chunk lookups here report nothing: a missing chunk is reported where the
// load needs it.
class SilentReporter final : public ErrorReporter {
 public:
  void ReportError(const std::string&) override {}
};

// Only the low byte of the kind decides; the upper bits may hold anything.
bool IsParameterBlock(const BankBlock& block) {
  return (block.kind & 0xFF) == kParameterKind;
}

}  // namespace

PlannedBankShape ShapeOfPlannedBlocks(std::span<const BankBlock> blocks) {
  PlannedBankShape shape;
  for (const BankBlock& b : blocks) {
    if (IsParameterBlock(b)) {
      // Pages beyond kParameterPages are counted but their lengths are not stored, so a reader of
      // pageWords must test its index against both limits, as CheckImapOffsets does.
      if (shape.parameterPages < kParameterPages) {
        shape.pageWords[shape.parameterPages] = b.length;
      }
      ++shape.parameterPages;
    } else {
      ++shape.samplePieces;
    }
  }
  return shape;
}

std::optional<std::string> CheckImapOffsets(
    std::span<const std::uint16_t> imapWords, int programCount, int secondCount,
    std::uint32_t imapBodyOffset, const PlannedBankShape& shape) {
  const ImapLists lists = DecodeImapLists(imapWords, programCount, secondCount);
  // The SecondList starts after the word that ends the ProgramList.
  const std::size_t secondStart =
      static_cast<std::size_t>(std::max(programCount, 0)) * kImapEntryWords + 1;
  for (const auto* list : {&lists.programList, &lists.secondList}) {
    const std::size_t start = list == &lists.programList ? 0 : secondStart;
    for (std::size_t k = 0; k < list->size(); ++k) {
      const ImapEntry& entry = (*list)[k];
      if (entry.pageIndex >= shape.parameterPages ||
          entry.pageIndex >= kParameterPages) {
        continue;
      }
      const std::int32_t words = shape.pageWords[entry.pageIndex];
      // Offsets count words from 0, so a page of 0x100 words accepts 0xFF and refuses 0x100.
      if (entry.offset < words) continue;
      // Byte position of the entry's third word, at 2 bytes per word: entry 0 of the ProgramList
      // gives imapBodyOffset + 4. The 64-bit sum cannot wrap as a 32-bit one could.
      const std::uint64_t at = std::uint64_t{imapBodyOffset} +
                               2 * (start + k * kImapEntryWords + 2);
      return FormatText(
          "Bad 'IMAP' Chunk: the entry at byte 0x%llx points at word 0x%x of "
          "parameter page %d, which has 0x%x words",
          static_cast<unsigned long long>(at),
          static_cast<unsigned>(entry.offset), entry.pageIndex,
          static_cast<unsigned>(words));
    }
  }
  return std::nullopt;
}

std::optional<std::string> CheckPrioFirstValue(std::FILE* file) {
  SilentReporter silent;
  const long chunk = FindChunk(file, "PRIO", false, silent);
  if (chunk < 0) return std::nullopt;
  const std::optional<std::uint32_t> size = ReadChunkSize(file, chunk);
  if (!size || *size != kPrioBodyBytes) return std::nullopt;
  // No seek happens here: the read relies on ReadChunkSize leaving the file at the chunk's body.
  unsigned char first[4];
  if (std::fread(first, 1, sizeof first, file) != sizeof first) {
    return std::nullopt;
  }
  if ((first[0] | first[1] | first[2] | first[3]) != 0) return std::nullopt;
  return FormatText(
      "Bad 'PRIO' Chunk: its first value, at byte 0x%llx, is 0, which marks "
      "the bank's slot as free for the next load",
      static_cast<unsigned long long>(chunk) + 8);
}

std::optional<std::string> CheckMa2PagePieces(
    std::span<const RelocationEntry> entries, std::span<const BankBlock> blocks,
    std::FILE* file) {
  const PlannedBankShape shape = ShapeOfPlannedBlocks(blocks);
  std::size_t number = 0;
  for (const RelocationEntry& entry : entries) {
    // Counts entries of every kind, so the reported number is the position in the whole list.
    const std::size_t index = number++;
    if (entry.kind != kMa2Page) continue;
    for (const BankBlock& b : blocks) {
      if (!IsParameterBlock(b)) continue;
      const std::uint64_t first = b.fileOffset;
      const std::uint64_t end = first +
                                2 * std::uint64_t(std::max(b.length, 0));
      if (entry.offset < first || entry.offset >= end) continue;
      const std::uint64_t w = (entry.offset - first) / 2;
      // The word examined lies two after the entry's target and must be in the same page: with
      // 0x100 words, w = 0xFD reads word 0xFF, while w = 0xFE ends the search.
      if (w + 2 >= static_cast<std::uint64_t>(b.length)) break;
      const std::uint64_t at = first + 2 * (w + 2);
      std::uint16_t word = 0;
      if (at > UINT32_MAX ||
          ReadFileWords(file, static_cast<std::uint32_t>(at), &word, 1) != 1) {
        word = 0;  // the upload sends a word the file lacks as 0
      }
      // Bits 6 to 12 hold the piece number, counted from 0: word 0x0140 names piece 5, which needs
      // at least six sample pieces.
      const int piece = (word >> 6) & 0x7F;
      if (piece >= shape.samplePieces) {
        return FormatText(
            "Bad 'RLOC' Chunk: the Ma2Page entry %zu names sample piece %d in "
            "the parameter word at byte 0x%llx, but the bank has %d sample "
            "pieces",
            index, piece, static_cast<unsigned long long>(at),
            shape.samplePieces);
      }
      break;
    }
  }
  return std::nullopt;
}

}  // namespace kestrun
