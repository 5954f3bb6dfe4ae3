#include "bank/download_user_bank.h"

#include <string>
#include <utility>
#include <vector>

#include "bank/bank_load_context.h"
#include "bank/commit_journal.h"
#include "platform/termination_hold.h"

namespace kestrun {
namespace {

// The messages of the commit's table writes and of their write-back, kept
// in order until the tables are written or written back.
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

// Drops every message: a question asked without bothering the user.
class Silent final : public ErrorReporter {
 public:
  void ReportError(const std::string&) override {}
};

}  // namespace

bool LoadedBankIsWhole(CardConnection& card) {
  Silent silent;
  ErrorReporter* const cardErrors = card.errors;
  card.errors = &silent;
  MemoryMappingTable table;
  SoundBankDefinition banks;
  const bool read = ReadCardTables(card, silent, table, banks);
  card.errors = cardErrors;
  if (!read) return true;
  for (int slot = 0; slot < kBankSlots; ++slot) {
    if (banks.prioFirst(slot) != 0) return true;
  }
  return false;
}

BankLoadResult DownloadUserBank(std::FILE* file, ProgressControl* progress,
                                CardConnection& card, ErrorReporter& errors) {
  // The context owns the IMAP words, the blocks, the relocation entries and
  // the transfer buffer; leaving this scope frees them on every path.
  BankLoadContext context(file, progress, card, errors);
  if (!PrepareBankLoad(context)) {
    return context.bankAlreadyLoaded ? BankLoadResult::kAlreadyLoaded
                                     : BankLoadResult::kFailed;
  }
  if (!SendBankBlocks(context)) return BankLoadResult::kFailed;

  context.journal = BoundCommitJournal(card);
  QueuedReports writeReports;
  context.writeErrors = &writeReports;
  ErrorReporter* const cardErrors = card.errors;

  // Stopping between two table writes would leave blocks on the card that
  // no bank owns, or a bank without its blocks.
  TerminationHold hold;
  const bool committed = CommitBankLoad(context);
  const bool tablesWhole = committed || RestoreOverwrittenWords(context);
  // A card whose tables could not all be written back keeps its journal:
  // the next program to open the card tries again.
  if (context.journalKept && tablesWhole) {
    RemoveCommitJournal(context.journal->folder, context.journal->card);
  }
  context.errors = &errors;
  card.errors = cardErrors;
  // Write back first, then report: the messages, in their order.
  writeReports.ShowThrough(errors);
  return committed ? BankLoadResult::kLoaded : BankLoadResult::kFailed;
}

}  // namespace kestrun
