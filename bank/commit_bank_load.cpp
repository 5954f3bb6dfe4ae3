#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "bank/bank_load_context.h"
#include "bank/chunks.h"
#include "bank/commit_journal.h"
#include "bank/memory_table.h"
#include "bank/midi_mapping.h"
#include "card/card_memory.h"
#include "card/mpu_port.h"

namespace kestrun {
namespace {

std::uint16_t PageOf(CardAddress address) {
  return static_cast<std::uint16_t>(address >> 16);
}
std::uint16_t OffsetOf(CardAddress address) {
  return static_cast<std::uint16_t>(address & 0xFFFF);
}

// The "PRIO" body: the new slot's record.
std::optional<PrioRecord> ReadPrioChunk(BankLoadContext& context) {
  ErrorReporter& errors = *context.errors;
  const long chunk = FindChunk(context.file, "PRIO", true, errors);
  if (chunk == -1) return std::nullopt;
  const std::optional<std::uint32_t> size = ReadChunkSize(context.file, chunk);
  if (!size) {
    // The id is there but the file ends inside its size field.
    errors.ReportError("Error in reading chunk PRIO");
    return std::nullopt;
  }
  if (*size != kPrioBodyBytes) {
    errors.ReportError("Bad size for 'PRIO' Chunk");
    return std::nullopt;
  }
  std::array<std::uint8_t, kPrioBodyBytes> body{};
  if (std::fread(body.data(), 1, body.size(), context.file) != body.size()) {
    errors.ReportError("Error in reading chunk PRIO");
    return std::nullopt;
  }
  return DecodePrioBody(body);
}

bool WriteWords(BankLoadContext& context, const std::uint16_t* words,
                std::size_t count, CardAddress at, const char* message) {
  if (WriteCardWords(*context.card, words, PageOf(at), OffsetOf(at),
                     static_cast<std::uint32_t>(count)) != kTransferDone) {
    ReportErrorf(*context.errors, message, static_cast<unsigned long>(at));
    return false;
  }
  return true;
}

constexpr std::uint32_t kPageWords = 0x10000;

// Reads `count` words (at most one transfer's worth) from `at`, in two
// transfers when they cross a page end.
bool ReadRun(CardConnection& card, CardAddress at, std::uint16_t* words,
             std::uint32_t count) {
  const std::uint32_t inPage =
      std::min<std::uint32_t>(count, kPageWords - OffsetOf(at));
  if (ReadCardWords(card, words, PageOf(at), OffsetOf(at), inPage) !=
      kTransferDone) {
    return false;
  }
  const CardAddress rest = at + inPage;
  return inPage == count ||
         ReadCardWords(card, words + inPage, PageOf(rest), OffsetOf(rest),
                       count - inPage) == kTransferDone;
}

// Keeps the words under the tables about to be written, in write order.
bool RememberOverwrittenWords(
    BankLoadContext& context,
    std::initializer_list<std::pair<CardAddress, std::uint32_t>> runs) {
  context.overwritten.clear();
  for (const auto& [at, count] : runs) {
    CardWords kept{at, std::vector<std::uint16_t>(count)};
    if (!ReadRun(*context.card, at, kept.words.data(), count)) {
      ReportErrorf(*context.errors,
                   "Error in reading card memory at address %lx before "
                   "writing the tables",
                   static_cast<unsigned long>(at));
      context.overwritten.clear();
      return false;
    }
    context.overwritten.push_back(std::move(kept));
  }
  return true;
}

// Writes the journal of the three runs about to be written: the words
// RememberOverwrittenWords kept, and the new ones.
void KeepCommitJournal(BankLoadContext& context,
                       std::initializer_list<const std::uint16_t*> newWords,
                       CardAddress mapAfter) {
  const JournalTarget& target = *context.journal;
  CommitJournalRecord record;
  record.card = target.card;
  record.mapBefore = context.mapAddress;
  record.mapAfter = mapAfter;
  auto words = newWords.begin();
  for (const CardWords& kept : context.overwritten) {
    JournalRun run;
    run.address = kept.address;
    run.oldWords = kept.words;
    run.newWords.assign(*words, *words + kept.words.size());
    record.runs.push_back(std::move(run));
    ++words;
  }
  std::string reason;
  if (WriteCommitJournal(target.folder, target.card,
                         EncodeCommitJournal(record), &reason)) {
    context.journalKept = true;
  } else {
    context.errors->ReportNote(
        UnjournaledCommitNote(target.folder, target.card, reason));
  }
}

}  // namespace

bool RestoreOverwrittenWords(BankLoadContext& context) {
  CardConnection& card = *context.card;
  std::optional<CardAddress> notRestored;
  for (auto run = context.overwritten.rbegin();
       run != context.overwritten.rend(); ++run) {
    const auto count = static_cast<std::uint32_t>(run->words.size());
    std::vector<std::uint16_t> now(count);
    if (ReadRun(card, run->address, now.data(), count) && now == run->words) {
      continue;  // the failed write left these words alone
    }
    if (WriteCardWords(card, run->words.data(), PageOf(run->address),
                       OffsetOf(run->address), count) != kTransferDone &&
        !notRestored) {
      notRestored = run->address;
    }
  }
  context.overwritten.clear();
  if (notRestored) {
    ReportErrorf(*context.errors,
                 "Unable to restore the card's tables after a failed write: "
                 "card memory at address %lx could not be written back",
                 static_cast<unsigned long>(*notRestored));
    return false;
  }
  return true;
}

void ReleaseOldControlArea(MemoryMappingTable& table,
                           CardAddress newControlArea) {
  const int end = FindEndMarker(table);
  const int used = end < 0 ? kTableEntries : end;
  int p = -1;
  // Entry 0 is the memory size entry, so the old control area has an entry
  // before it.
  for (int i = 1; i < used; ++i) {
    if (table.type(i) == kControlArea && table.address(i) != newControlArea) {
      p = i;
      break;
    }
  }
  if (p < 0) return;

  if (table.type(p - 1) == kFree) {
    RemoveEntry(table, p);  // the free block before reaches over it
  } else {
    table.setType(p, kFree);
    ++p;
  }
  // Each removal hands the removed block's words to the free block before.
  for (std::uint16_t follower : {kMidiMapping, kMidiReserve, kFree}) {
    if (p < kTableEntries && table.type(p) == follower) RemoveEntry(table, p);
  }
}

bool CommitBankLoad(BankLoadContext& context) {
  ErrorReporter& errors = *context.errors;
  context.mapAddress = GetMemMapAddress(*context.card);
  if (context.mapAddress == kNoCardAddress) {
    errors.ReportError("Error in API GetMemMapAddress");
    return false;
  }
  // After a move the card has not been told yet: this is the old place.
  context.controlIndex = FindControlEntry(context.table, context.mapAddress);
  if (context.controlIndex < 0) {
    errors.ReportError("Error in searching MemMapAdd in Memory Mapping");
    return false;
  }
  const bool moved = context.newControlArea != kNoCardAddress;
  const int after = context.controlIndex + 1;
  const bool midiFollows = after < kTableEntries &&
                           context.table.type(after) == kMidiMapping;
  if (!moved && !midiFollows) {
    // The driver names another control area than during the preparation,
    // one with no MIDI mapping table behind it: there is nowhere to write.
    ReportErrorf(errors,
                 "No MidiMapping block after the Memory Mapping at address %lx",
                 static_cast<unsigned long>(context.mapAddress));
    return false;
  }
  const CardAddress midiAddress = midiFollows ? context.table.address(after)
                                              : 0;

  const std::optional<PrioRecord> prio = ReadPrioChunk(context);
  if (!prio) return false;

  const CardAddress midiAt = moved ? context.newControlArea + kControlAreaWords
                                   : midiAddress;
  std::vector<std::uint16_t> midiTable =
      RebuildMidiMapping(context.imapWords, context.programCount,
                         context.secondCount, context.parameterPageAddresses,
                         context.slot, context.banks, prio->priority, midiAt);
  std::vector<std::uint16_t>().swap(context.imapWords);  // read: let go

  if (midiTable[0] != context.midiWords) {
    // A warning: the table goes to the card with the length it has.
    errors.ReportError("Midi mapping size not fit");
  }
  if (moved) ReleaseOldControlArea(context.table, context.newControlArea);

  const std::size_t midiLength =
      std::min<std::size_t>(midiTable[0], midiTable.size());
  const CardAddress tableAt = moved ? context.newControlArea
                                    : context.mapAddress;
  if (!RememberOverwrittenWords(
          context, {{midiAt, static_cast<std::uint32_t>(midiLength)},
                    {tableAt, kTableWords},
                    {tableAt + kTableWords, kBankWords}})) {
    return false;
  }
  // The host copy only: the card's slot record is written last.
  context.banks.setRecord(context.slot, prio->prioFirst, prio->prioSecond,
                          prio->priority);
  if (context.journal) {
    KeepCommitJournal(context,
                      {midiTable.data(), context.table.words.data(),
                       context.banks.words.data()},
                      moved ? context.newControlArea : context.mapAddress);
  }
  if (context.writeErrors != nullptr) {
    context.errors = context.writeErrors;
    context.card->errors = context.writeErrors;
  }
  if (!WriteWords(context, midiTable.data(), midiLength, midiAt,
                  "Error in loading MidiMapping in card at address %lx")) {
    return false;
  }
  std::vector<std::uint16_t>().swap(midiTable);

  if (!WriteWords(context, context.table.words.data(), kTableWords, tableAt,
                  "Error in loading MemoryMapping in card at address %lx\n")) {
    return false;
  }
  if (!WriteWords(context, context.banks.words.data(), kBankWords,
                  tableAt + kTableWords,
                  "Error in loading sound bank def in card at address %lx\n")) {
    return false;
  }
  if (moved &&
      NotifyMemMapAddressChange(*context.card, context.newControlArea) != 0) {
    context.errors->ReportError(
        "Error in notifying the card about a Memory Map Address change");
    return false;
  }
  return true;
}

}  // namespace kestrun
