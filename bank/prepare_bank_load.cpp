#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bank/bank_file_watch.h"
#include "bank/bank_load_context.h"
#include "bank/block_planning.h"
#include "bank/chunks.h"
#include "bank/load_checks.h"
#include "bank/memory_table.h"
#include "bank/midi_mapping.h"
#include "card/card_memory.h"

namespace kestrun {
namespace {

constexpr char kSearchMessage[] =
    "Error in searching MemMapAdd in Memory Mapping";
constexpr char kInsertMessage[] = "Can't insert midi map block";

// The "IMAP" body is read in steps, so that a size field that promises more
// than the file holds never sizes an allocation by itself.
constexpr std::size_t kImapReadStep = 0x10000;

// The bytes of `file` from `offset` to its end, or 0 when that cannot be
// told.
std::uint64_t BytesLeft(std::FILE* file, long offset) {
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(file);
  if (end < offset) return 0;
  const bool back = std::fseek(file, offset, SEEK_SET) == 0;
  return back ? static_cast<std::uint64_t>(end - offset) : 0;
}

// Reads the "IMAP" body into context.imapWords.
bool ReadImapChunk(BankLoadContext& context) {
  ErrorReporter& errors = *context.errors;
  const long chunk = FindChunk(context.file, "IMAP", true, errors);
  if (chunk == -1) return false;
  const std::optional<std::uint32_t> size = ReadChunkSize(context.file, chunk);
  if (!size) {
    // The id is there but the file ends inside its size field.
    errors.ReportError("Error in reading chunk IMAP");
    return false;
  }
  // Both refusals come from the size field, before the body is read: a
  // body the file cannot hold, then one no card could take.
  if (BytesLeft(context.file, chunk + 8) < *size) {
    errors.ReportError("Error in reading chunk IMAP");
    return false;
  }
  if (*size > kMaxImapBodyBytes) {
    // Refused before a byte of the body is read: no table this size could
    // reach the card, and its body would only fill memory.
    ReportErrorf(errors,
                 "Bad 'IMAP' Chunk: the size field at byte 0x%lx says %lu "
                 "bytes, more than the %lu bytes of the largest MIDI mapping "
                 "table the card takes",
                 static_cast<unsigned long>(chunk) + 4,
                 static_cast<unsigned long>(*size),
                 static_cast<unsigned long>(kMaxImapBodyBytes));
    return false;
  }
  context.imapBodyOffset = static_cast<std::uint32_t>(chunk + 8);
  std::vector<std::uint8_t> body;
  while (body.size() < *size) {
    const std::size_t step =
        std::min<std::size_t>(kImapReadStep, *size - body.size());
    const std::size_t at = body.size();
    body.resize(at + step);
    const std::size_t got = std::fread(body.data() + at, 1, step, context.file);
    if (got != step) {
      errors.ReportError("Error in reading chunk IMAP");
      return false;
    }
  }
  context.imapWords = DecodeImapBody(body);
  return true;
}

// Counts the two lists and refuses what the MIDI mapping table could not
// hold sensibly: a list that the body does not end, and an entry for a
// parameter page other than 0 or 1.
bool CountImapEntries(BankLoadContext& context) {
  ErrorReporter& errors = *context.errors;
  const ImapListCounts counts = CountImapLists(context.imapWords);
  switch (counts.fault) {
    case ImapListFault::kNone:
      break;
    case ImapListFault::kProgramListNotEnded:
      errors.ReportError("Bad 'IMAP' Chunk: ProgramList not ended by 0xFFFF");
      return false;
    case ImapListFault::kSecondListNotEnded:
      errors.ReportError("Bad 'IMAP' Chunk: SecondList not ended by 0xFFFF");
      return false;
  }
  context.programCount = counts.programCount;
  context.secondCount = counts.secondCount;
  // The table goes to the card in one write, which moves at most 0x8000
  // words; a bigger one could never be written, so nothing is uploaded for it.
  const int midiWords =
      MidiMappingWords(context.programCount, context.secondCount);
  if (midiWords > kMaxMidiMappingWords) {
    ReportErrorf(errors,
                 "Bad 'IMAP' Chunk: a MIDI mapping table of %d words is more "
                 "than one card write of %d words",
                 midiWords, kMaxMidiMappingWords);
    return false;
  }
  const ImapLists lists = DecodeImapLists(
      context.imapWords, context.programCount, context.secondCount);
  for (const auto* list : {&lists.programList, &lists.secondList}) {
    for (const ImapEntry& entry : *list) {
      if (entry.pageIndex > 1) {
        ReportErrorf(errors,
                     "Bad 'IMAP' Chunk: parameter page index %u (a bank has "
                     "pages 0 and 1)",
                     static_cast<unsigned>(entry.pageIndex));
        return false;
      }
    }
  }
  return true;
}

// An entry for parameter page 1 in a bank that has one page only would send
// the synthesizer to card page 0.
bool ImapPagesPlanned(const BankLoadContext& context) {
  if (context.parameterPageAddresses[1] != 0) return true;
  const ImapLists lists = DecodeImapLists(
      context.imapWords, context.programCount, context.secondCount);
  for (const auto* list : {&lists.programList, &lists.secondList}) {
    for (const ImapEntry& entry : *list) {
      if (entry.pageIndex == 1) {
        context.errors->ReportError(
            "Bad 'IMAP' Chunk: an entry refers to parameter page 1, which the "
            "bank does not have");
        return false;
      }
    }
  }
  return true;
}

// Reports `fault`, if there is one; false when there is.
bool Passes(ErrorReporter& errors, const std::optional<std::string>& fault) {
  if (!fault) return true;
  errors.ReportError(*fault);
  return false;
}

// What the planned blocks tell about the bank's contents: every "IMAP" entry
// inside its page, and every Ma2Page relocation naming a sample piece the
// bank has (the "RLOC" entries are read by then, once, for the upload too).
bool BankContentsFitThePlan(BankLoadContext& context) {
  ErrorReporter& errors = *context.errors;
  const PlannedBankShape shape = ShapeOfPlannedBlocks(context.blocks);
  if (!Passes(errors, CheckImapOffsets(context.imapWords, context.programCount,
                                       context.secondCount,
                                       context.imapBodyOffset, shape))) {
    return false;
  }
  // A "RLOC" chunk that cannot be used has no entries to check: the upload
  // reports it where it always has, at the first parameter piece.
  if (!context.relocations.fault.empty()) return true;
  return Passes(errors, CheckMa2PagePieces(context.relocations.entries,
                                           context.blocks, context.file));
}

// The first slot whose record has 0 as its first field, or -1.
int ChooseFreeSlot(const SoundBankDefinition& banks) {
  for (int slot = 0; slot < kBankSlots; ++slot) {
    if (banks.prioFirst(slot) == 0) return slot;
  }
  return -1;
}

bool AllocateTransfer(BankLoadContext& context) {
  context.transfer = context.allocateTransfer();
  if (context.transfer.empty()) {
    context.errors->ReportError("Can't allocate buffer to load param & pcm");
    return false;
  }
  if (!TransferBufferAddressAccepted(context.transfer.address())) {
    context.errors->ReportError("Buffer in cross page");
    return false;
  }
  return true;
}

}  // namespace

int FindControlEntry(const MemoryMappingTable& table, CardAddress mapAddress) {
  for (int i = 0; i < kTableEntries; ++i) {
    if (table.type(i) == kEndOfTable) break;
    if (table.address(i) == mapAddress) return i;
  }
  return -1;
}

bool ReadCardTables(CardConnection& card, ErrorReporter& errors,
                    MemoryMappingTable& table, SoundBankDefinition& banks) {
  const CardAddress map = GetMemMapAddress(card);
  if (map == kNoCardAddress) {
    errors.ReportError("Error in API GetMemMapAddress");
    return false;
  }
  if (ReadCardWordsAt(card, map, table.words.data(), kTableWords) != kTransferDone) {
    errors.ReportError("Can't UpLoad Memory Block Definition");
    return false;
  }
  const CardAddress bankAddress = map + kTableWords;
  if (ReadCardWordsAt(card, bankAddress, banks.words.data(),
                      kBankWords) != kTransferDone) {
    errors.ReportError("Can't UpLoad Sound Bank Definition");
    return false;
  }
  return true;
}

bool PlaceMidiMapping(BankLoadContext& context) {
  MemoryMappingTable& table = context.table;
  ErrorReporter& errors = *context.errors;
  const int k = context.controlIndex;
  const int next = k + 1;
  const bool hasNext = next < kTableEntries;

  // A table already follows the control area: this card has been loaded
  // and not reset. Nothing is said here; the load just does not happen.
  if (hasNext && table.type(next) == kMidiMapping) {
    context.bankAlreadyLoaded = true;
    return false;
  }

  if (hasNext && table.type(next) == kFree) {
    const std::int32_t need = context.midiWords + kMidiReserveWords;
    const std::int32_t span =
        static_cast<std::int32_t>(BlockEnd(table, next) - table.address(next));
    if (span >= need) {
      const CardAddress control = table.address(k);
      if (control + kControlAreaWords != table.address(next)) {
        errors.ReportError("Bad Memory Mapping size (!=136)");
        return false;
      }
      if (span == need) {
        RemoveEntry(table, next);
      } else {
        table.setAddress(next, table.address(next) + need);
      }
      if (!InsertEntry(table, next, kMidiMapping, control + kControlAreaWords,
                       errors) ||
          !InsertEntry(table, next + 1, kMidiReserve,
                       control + kControlAreaWords + context.midiWords,
                       errors)) {
        errors.ReportError(kInsertMessage);
        return false;
      }
      context.newControlArea = kNoCardAddress;
      return true;
    }
  }

  const CardAddress moved =
      AllocateControlArea(table, context.midiWords, errors);
  if (moved == kNoCardAddress) return false;
  context.newControlArea = moved;
  return true;
}

namespace {

bool PrepareSteps(BankLoadContext& context) {
  ErrorReporter& errors = *context.errors;
  if (!ReadImapChunk(context) || !CountImapEntries(context)) return false;
  if (!Passes(errors, CheckPrioFirstValue(context.file))) return false;
  if (!ReadCardTables(*context.card, errors, context.table, context.banks)) {
    return false;
  }

  context.mapAddress = GetMemMapAddress(*context.card);
  if (context.mapAddress == kNoCardAddress) {
    errors.ReportError(kSearchMessage);
    return false;
  }
  context.controlIndex = FindControlEntry(context.table, context.mapAddress);
  if (context.controlIndex < 0) {
    errors.ReportError(kSearchMessage);
    return false;
  }

  context.midiWords =
      MidiMappingWords(context.programCount, context.secondCount);
  if (!PlaceMidiMapping(context)) return false;

  context.slot = ChooseFreeSlot(context.banks);
  if (context.slot < 0) {
    errors.ReportError("8 Sound Bank already in card!");
    return false;
  }

  std::optional<std::vector<BankBlock>> blocks = PlanBankBlocks(
      context.file, context.samplePieceAddresses,
      context.parameterPageAddresses, context.table, context.slot, errors);
  if (!blocks) return false;
  context.blocks = std::move(*blocks);
  if (!ImapPagesPlanned(context)) return false;

  // Read here, reported (when it cannot be used) by the upload at the first
  // parameter piece: a load shows a faulty "RLOC" chunk only after its
  // sample blocks have gone to the card.
  context.relocations = ReadRelocationTable(context.file);
  if (!BankContentsFitThePlan(context)) return false;
  return AllocateTransfer(context);
}

}  // namespace

bool PrepareBankLoad(BankLoadContext& context) {
  if (context.file == nullptr) {
    context.errors->ReportError("No bank file to load");
    return false;
  }
  WatchBankFile(context);
  if (PrepareSteps(context)) return true;
  // A file cut short while it was read fails here in the words of what it
  // broke; the note gives the cause.
  if (!context.bankAlreadyLoaded) NoteBankFileChange(context);
  return false;
}

}  // namespace kestrun
