#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bank/bank_load_context.h"
#include "bank/chunks.h"
#include "bank/table_commit.h"
#include "bank/memory_table.h"
#include "bank/midi_mapping.h"
#include "card/card_memory.h"
#include "card/mpu_port.h"

namespace kestrun {
namespace {

// The "PRIO" body: the new slot's record.
std::optional<PrioRecord> ReadPrioChunk(BankLoadContext& context) {
  ErrorReporter& errors = *context.errors;
  // FindChunk is given the reporter and names a missing chunk itself, so this return adds no
  // second message.
  const long chunk = FindChunk(context.file, "PRIO", true, errors);
  if (chunk == -1) return std::nullopt;
  const std::optional<std::uint32_t> size = ReadChunkSize(context.file, chunk);
  if (!size) {
    // The id is there but the file ends inside its size field.
    errors.ReportError("Error in reading chunk PRIO");
    return std::nullopt;
  }
  // The match is exact: a 12-byte body is refused, not cut to the 10 bytes of a record.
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

// The messages of the table writes and of their write-back, made while the
// tables are being written and shown once they are written or written back,
// in their order: no message box or closed standard error stands between a
// failed write and the write-back.
class QueuedReports final : public ErrorReporter {
 public:
  void ReportError(const std::string& text) override {
    queued_.emplace_back(false, text);
  }
  void ReportNote(const std::string& text) override {
    queued_.emplace_back(true, text);
  }
  void ShowThrough(ErrorReporter& shown) {
    for (const auto& [note, text] : queued_) {
      if (note) {
        shown.ReportNote(text);
      } else {
        shown.ReportError(text);
      }
    }
    queued_.clear();
  }

 private:
  std::vector<std::pair<bool, std::string>> queued_;
};

// The load's three table writes, each with its message, and the notice of
// a moved control area, on a connection that reports into the queue.
class LoadWrites final : public CommitSteps {
 public:
  LoadWrites(CardConnection& card, ErrorReporter& queue,
             CardAddress newControlArea)
      : card_(card), queue_(queue), newControlArea_(newControlArea) {}

  bool WriteRun(std::size_t index, const TableRun& run,
                TableCard& /*card*/) override {
    static constexpr const char* kMessages[] = {
        "Error in loading MidiMapping in card at address %lx",
        "Error in loading MemoryMapping in card at address %lx\n",
        "Error in loading sound bank def in card at address %lx\n"};
    if (WriteCardWordsAt(card_, run.address, run.newWords.data(),
                         static_cast<std::uint32_t>(run.newWords.size())) !=
        kTransferDone) {
      ReportErrorf(queue_, kMessages[index],
                   static_cast<unsigned long>(run.address));
      return false;
    }
    return true;
  }

  bool Finish() override {
    if (newControlArea_ == kNoCardAddress ||
        NotifyMemMapAddressChange(card_, newControlArea_) == 0) {
      return true;
    }
    queue_.ReportError(
        "Error in notifying the card about a Memory Map Address change");
    return false;
  }

 private:
  CardConnection& card_;
  ErrorReporter& queue_;
  CardAddress newControlArea_;
};

// The runs of the three tables about to be written, in write order, with
// the card words under them; false after reporting when those cannot be
// read (nothing has been written then).
bool ReadOverwrittenRuns(
    BankLoadContext& context,
    std::initializer_list<std::pair<CardAddress, std::uint32_t>> runs,
    std::vector<TableRun>* read) {
  for (const auto& [at, count] : runs) {
    TableRun run{at, std::vector<std::uint16_t>(count), {}};
    if (!ReadCardRun(*context.card, at, count, run.oldWords.data())) {
      ReportErrorf(*context.errors,
                   "Error in reading card memory at address %lx before "
                   "writing the tables",
                   static_cast<unsigned long>(at));
      return false;
    }
    read->push_back(std::move(run));
  }
  return true;
}

}  // namespace

// Turns the first control area entry that is not at `newControlArea` into free space, joined with
// free blocks on either side. Without such an entry the table stays as it is.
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

  // Removal moves the later entries down, so `p` then already names the follower. An entry that is
  // only retyped stays in place, and `p` has to step past it.
  if (table.type(p - 1) == kFree) {
    RemoveEntry(table, p);  // the free block before reaches over it
  } else {
    table.setType(p, kFree);
    ++p;
  }
  // Each removal hands the removed block's words to the free block before.
  for (std::uint16_t follower : {kMidiMapping, kMidiReserve, kFree}) {
    // `p` stays put because each removal brings the next entry to it. The followers are tried in
    // table order and each may be absent: mapping, reserve and free block all go if they stand in
    // that order.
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
  TableChange change;
  change.kind = CommitKind::kLoad;
  change.mapBefore = context.mapAddress;
  change.mapAfter = moved ? context.newControlArea : context.mapAddress;
  if (!ReadOverwrittenRuns(context,
                           {{midiAt, static_cast<std::uint32_t>(midiLength)},
                            {tableAt, kTableWords},
                            {tableAt + kTableWords, kBankWords}},
                           &change.runs)) {
    return false;
  }
  // The host copy only: the card's slot record is written last.
  context.banks.setRecord(context.slot, prio->prioFirst, prio->prioSecond,
                          prio->priority);
  const std::uint16_t* newWords[] = {midiTable.data(),
                                     context.table.words.data(),
                                     context.banks.words.data()};
  for (std::size_t r = 0; r < change.runs.size(); ++r) {
    TableRun& run = change.runs[r];
    run.newWords.assign(newWords[r], newWords[r] + run.oldWords.size());
  }
  std::vector<std::uint16_t>().swap(midiTable);

  // From the first table write on, the messages wait in the queue.
  QueuedReports queue;
  CardConnection queued{context.card->devices, context.card->handle, &queue};
  DriverTableCard card(queued);
  LoadWrites writes(queued, queue, moved ? context.newControlArea
                                         : kNoCardAddress);
  context.commit =
      CommitTables(change, card, context.journal, writes, *context.errors);
  if (context.commit.status == CommitResult::Status::kLeftChanged) {
    ReportErrorf(queue,
                 "Unable to restore the card's tables after a failed write: "
                 "card memory at address %lx could not be written back",
                 static_cast<unsigned long>(context.commit.notRestored));
  }
  queue.ShowThrough(*context.errors);
  return context.commit.status == CommitResult::Status::kWritten;
}

}  // namespace kestrun
