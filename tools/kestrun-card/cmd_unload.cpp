// kestrun-card unload NAME [--force]: takes the user banks off the card
// without a power cycle (tools/kestrun-card/unload_plan.h), through the
// card's driver when NAME is "\\.\NAME", else on its image file. Only card
// memory is read and written; the card is not reset and MemMapAdd does not
// change, since the control area stays where it is.
//
// Exit status: 0 unloaded, or nothing to unload; 1 refused (the card's
// tables are not consistent and --force was not given, or cannot be edited
// at all), or a read or write failed; 2 bad usage.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/format_text.h"
#include "tools/check/card_check.h"
#include "tools/check/card_view.h"
#include "tools/kestrun-card/card_access.h"
#include "tools/kestrun-card/command.h"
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

std::string Count(int n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

class UnloadCommand final : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Take every user bank off the card NAME, leaving it as a load finds a "
        "card that never held one: the banks' blocks, the MIDI mapping table "
        "and the reserve after it become free space, the eight bank slots "
        "empty; the ROM block and the control area stay where they are. "
        "Refuses a card whose tables are not consistent (as verify finds "
        "them) unless --force is given. NAME may be \\\\.\\NAME: the card "
        "through its driver.");
    AddCardArguments(app, card_);
    app.add_flag("--force", force_,
                 "Also on an inconsistent card, such as one a load left half "
                 "written: free every block but the ROM, the control area and "
                 "free space, and empty the slots");
  }

  int Run() override {
    int status = kExitOk;
    std::unique_ptr<OpenedCard> card =
        OpenCard(card_, CardUse::kChange, &status);
    if (card == nullptr) return status;
    check::CardWords& words = card->words();
    const check::CardView view = check::ReadCardView(words);
    if (words.failed()) return kExitFailed;
    const std::string name = "card " + card_.PlainName();

    check::CheckReport report;
    check::CheckCard(words, view, report);
    if (words.failed()) return kExitFailed;
    if (!view.controlAreaInMemory || view.endMarker < 0 ||
        (!report.clean() && !force_)) {
      for (const check::Finding& f : report.findings) {
        std::string at = f.address ? FormatText(" at 0x%x", *f.address) : "";
        PrintError(f.where + at + ": " + f.message);
      }
    }
    if (!view.controlAreaInMemory || view.endMarker < 0) {
      PrintError(name +
                 ": not unloaded: its memory mapping table cannot be "
                 "read as one, even with --force");
      return kExitFailed;
    }
    if (!report.clean() && !force_) {
      PrintError(name +
                 ": not unloaded: its tables are not those of a "
                 "consistent card (" +
                 Count(static_cast<int>(report.findings.size()), "finding") +
                 "); --force frees every block but the ROM, the control "
                 "area and free space");
      return kExitFailed;
    }

    const UnloadPlan plan =
        PlanUnload(TableOf(view), SlotsOf(view), view.memMapAdd, force_);
    if (!plan.problem.empty()) {
      PrintError(name + ": not unloaded: " + plan.problem);
      return kExitFailed;
    }
    if (plan.NothingToUnload()) {
      std::printf("%s: nothing to unload\n", name.c_str());
      return kExitOk;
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
    if (plan.slotsChange &&
        !words.WriteWords(view.memMapAdd + kTableWords, kBankWords,
                          plan.banks.words.data())) {
      PrintError(name +
                 ": not unloaded: the bank slots could not be "
                 "written");
      return kExitFailed;
    }
    if (plan.removedBlocks > 0 && !words.WriteWords(view.memMapAdd, kTableWords,
                                                    plan.table.words.data())) {
      PrintError(name +
                 ": unload stopped: the bank slots are empty, so no "
                 "bank is in use, but the memory mapping table still holds "
                 "the blocks; kestrun-card verify " +
                 card_.name + " names them and kestrun-card unload " +
                 card_.name + " --force frees them");
      return kExitFailed;
    }
    std::printf("%s: unloaded: %s freed, %s emptied\n", name.c_str(),
                Count(plan.removedBlocks, "block").c_str(),
                Count(plan.usedSlots, "bank slot").c_str());
    return kExitOk;
  }

 private:
  CardArguments card_;
  bool force_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeUnloadCommand() {
  return std::make_unique<UnloadCommand>();
}

}  // namespace kestrun::card_tool
