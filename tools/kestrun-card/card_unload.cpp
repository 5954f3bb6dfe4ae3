#include "tools/kestrun-card/card_unload.h"

#include "platform/format_text.h"
#include "tools/check/card_check.h"
#include "tools/check/card_view.h"
#include "tools/kestrun-card/unload_plan.h"

namespace kestrun::card_tool {
namespace {

MemoryMappingTable TableOf(const check::CardView& view) {
  MemoryMappingTable table;
  table.words = view.tableWords;
  return table;
}

SoundBankDefinition SlotsOf(const check::CardView& view) {
  SoundBankDefinition banks;
  for (int slot = 0; slot < kBankSlots; ++slot) {
    const check::SlotRecord& r = view.slots[slot];
    banks.setRecord(slot, r.prioFirst, r.prioSecond, r.priority);
  }
  return banks;
}

// The two writes of the unload, remembering which one failed.
class UnloadWrites final : public CommitSteps {
 public:
  bool WriteRun(std::size_t index, const TableRun& run,
                TableCard& card) override {
    failed = index;
    return CommitSteps::WriteRun(index, run, card);
  }
  std::size_t failed = 0;  // the last run tried
};

// The commit's notes (a journal that cannot be kept), for the outcome.
class NotesKept final : public ErrorReporter {
 public:
  void ReportError(const std::string& text) override { notes.push_back(text); }
  void ReportNote(const std::string& text) override { notes.push_back(text); }
  std::vector<std::string> notes;
};

std::string Count(int n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// The name as the messages show it: without the device prefix.
std::string PlainName(const std::string& name) {
  const std::string prefix = "\\\\.\\";
  return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
}

}  // namespace

UnloadOutcome UnloadUserBanks(check::CardWords& words, const std::string& name,
                              bool force, const JournalTarget* journal) {
  UnloadOutcome out;
  const check::CardView view = check::ReadCardView(words);
  if (words.failed()) {
    out.message = "card " + PlainName(name) + ": not unloaded: its tables "
                  "could not be read";
    return out;
  }
  const std::string card = "card " + PlainName(name);

  check::CheckReport report;
  check::CheckCard(words, view, report);
  if (words.failed()) {
    out.message = card + ": not unloaded: its tables could not be read";
    return out;
  }
  const bool editable = view.controlAreaInMemory && view.endMarker >= 0;
  if (!editable || (!report.clean() && !force)) {
    for (const check::Finding& f : report.findings) {
      std::string at = f.address ? FormatText(" at 0x%x", *f.address) : "";
      out.findings.push_back(f.where + at + ": " + f.message);
    }
  }
  out.status = UnloadStatus::kRefused;
  if (!editable) {
    out.message = card +
                  ": not unloaded: its memory mapping table cannot be read "
                  "as one, even with --force";
    return out;
  }
  if (!report.clean() && !force) {
    out.message = card +
                  ": not unloaded: its tables are not those of a consistent "
                  "card (" +
                  Count(static_cast<int>(report.findings.size()), "finding") +
                  "); --force frees every block but the ROM, the control "
                  "area and free space";
    return out;
  }

  const UnloadPlan plan =
      PlanUnload(TableOf(view), SlotsOf(view), view.memMapAdd, force);
  if (!plan.problem.empty()) {
    out.message = card + ": not unloaded: " + plan.problem;
    return out;
  }
  if (plan.NothingToUnload()) {
    out.status = UnloadStatus::kNothing;
    out.message = card + ": nothing to unload";
    return out;
  }

  // The order of the two writes keeps every state in between one that the
  // synthesizer, which may be playing, reads as a consistent card. The
  // slots go first: from then on no bank is in use, while the table still
  // holds its blocks, so none of its memory counts as free yet. That is
  // the very state a load's commit passes through between writing the
  // table and the slots. Then the table frees the blocks. The other order
  // would for a moment show a used slot whose blocks are free space, a
  // bank played from memory that the next load may overwrite. The MIDI
  // mapping table's words stay where they were, in free space that no
  // slot refers to.
  TableChange change;
  change.kind = CommitKind::kUnload;
  change.mapBefore = change.mapAfter = view.memMapAdd;
  const SoundBankDefinition slotsBefore = SlotsOf(view);
  if (plan.slotsChange) {
    change.runs.push_back({view.memMapAdd + kTableWords,
                           {slotsBefore.words.begin(), slotsBefore.words.end()},
                           {plan.banks.words.begin(), plan.banks.words.end()}});
  }
  if (plan.removedBlocks > 0) {
    change.runs.push_back({view.memMapAdd,
                           {view.tableWords.begin(), view.tableWords.end()},
                           {plan.table.words.begin(), plan.table.words.end()}});
  }
  TableCardWords tableCard(words);
  UnloadWrites writes;
  NotesKept notes;
  const CommitResult result =
      CommitTables(change, tableCard, journal, writes, notes);
  out.notes = notes.notes;
  out.status = UnloadStatus::kFailed;
  const bool tableFailed = change.runs[writes.failed].address == view.memMapAdd;
  switch (result.status) {
    case CommitResult::Status::kWritten:
      break;
    case CommitResult::Status::kWrittenBack:
      out.message = card + ": not unloaded: the " +
                    (tableFailed ? "memory mapping table" : "bank slots") +
                    " could not be written" +
                    (writes.failed > 0 ? "; the bank slots are written back as "
                                         "they were"
                                       : "");
      return out;
    case CommitResult::Status::kLeftChanged:
      out.message = card +
                    ": unload stopped: the bank slots are empty, so no bank is "
                    "in use, but the memory mapping table still holds the "
                    "blocks; kestrun-card verify " +
                    name + " names them and kestrun-card unload " + name +
                    " --force frees them";
      return out;
  }
  out.status = UnloadStatus::kUnloaded;
  out.message = card + ": unloaded: " + Count(plan.removedBlocks, "block") +
                " freed, " + Count(plan.usedSlots, "bank slot") + " emptied";
  return out;
}

}  // namespace kestrun::card_tool
