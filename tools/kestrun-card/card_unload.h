// Taking every user bank off a card without a power cycle: what `kestrun-card
// unload` does and what `kestrun-bank use --now` does before it loads the
// chosen bank. The card's tables are read and checked as verify reads them,
// the edit is planned (tools/kestrun-card/unload_plan.h) and written as one
// table commit (bank/table_commit.h: journal first, signals held, the slots
// then the table, a failed write written back), in the one order that keeps
// every state in between a consistent card. Only card memory is read and
// written; the card is not reset and MemMapAdd does not change.
//
// Nothing is printed: the outcome carries the lines for the caller to show,
// each without a program prefix, naming the card as "card NAME".
//
// Thread rules: one thread, over one open card.
#ifndef KESTRUN_TOOLS_KESTRUN_CARD_CARD_UNLOAD_H_
#define KESTRUN_TOOLS_KESTRUN_CARD_CARD_UNLOAD_H_

#include <string>
#include <vector>

#include "bank/table_commit.h"
#include "tools/check/card_words.h"

namespace kestrun::card_tool {

enum class UnloadStatus {
  kUnloaded,  // the banks' blocks are free and the slots empty
  kNothing,   // the card held no user bank: nothing written
  kRefused,   // the tables are not consistent (without `force`), or cannot
              // be edited at all: nothing written
  kFailed,    // a read or write failed; see `message` for the card's state
};

struct UnloadOutcome {
  UnloadStatus status = UnloadStatus::kFailed;
  // The checker's findings that made it refuse, one line each
  // ("table[4] at 0x200010: ...").
  std::vector<std::string> findings;
  // One line: what was done, or why not and where the card stands.
  std::string message;
  // The commit's notes (a journal that cannot be kept), one line each,
  // shown before `message`.
  std::vector<std::string> notes;
};

// TableCard over the tools' card words (an image, or the driver).
class TableCardWords final : public TableCard {
 public:
  explicit TableCardWords(check::CardWords& words) : words_(words) {}
  bool Read(CardAddress address, std::uint32_t count,
            std::uint16_t* words) override {
    return words_.ReadWords(address, count, words);
  }
  bool Write(CardAddress address, std::uint32_t count,
             const std::uint16_t* words) override {
    return words_.WriteWords(address, count, words);
  }
  CardAddress MemMapAdd() override { return words_.memMapAdd(); }
  bool Flush() override { return words_.Flush(); }

 private:
  check::CardWords& words_;
};

// Unloads the card behind `words`, named `name` (as the user named it, for
// the commands the messages suggest). With `force`, also an inconsistent
// card: every block but the ROM, the control area and free space is freed.
// With a `journal` target (may be null), the commit keeps its journal there.
UnloadOutcome UnloadUserBanks(check::CardWords& words, const std::string& name,
                              bool force, const JournalTarget* journal);

}  // namespace kestrun::card_tool

#endif  // KESTRUN_TOOLS_KESTRUN_CARD_CARD_UNLOAD_H_
