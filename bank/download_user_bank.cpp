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

// Runs `stage` as `run` does, between the observer's two calls.
template <typename Run>
bool Stage(BankLoadObserver* observer, BankLoadStage stage,
           BankLoadContext& context, Run run) {
  if (observer != nullptr) observer->StageBegins(stage, context);
  const bool succeeded = run();
  if (observer != nullptr) observer->StageEnded(stage, succeeded, context);
  return succeeded;
}

// A MIDI mapping table after the control area, but no slot record in use:
// the card a load killed between its table writes left (without a journal).
bool HalfWritten(const SoundBankDefinition& banks) {
  for (int slot = 0; slot < kBankSlots; ++slot) {
    if (banks.prioFirst(slot) != 0) return false;
  }
  return true;
}

}  // namespace

BankLoadResult DownloadUserBank(std::FILE* file, ProgressControl* progress,
                                CardConnection& card, ErrorReporter& errors) {
  return DownloadUserBankObserved(file, progress, card, errors, nullptr);
}

BankLoadResult DownloadUserBankObserved(std::FILE* file,
                                        ProgressControl* progress,
                                        CardConnection& card,
                                        ErrorReporter& errors,
                                        BankLoadObserver* observer) {
  // The context owns the IMAP words, the blocks, the relocation entries and
  // the transfer buffer; leaving this scope frees them on every path.
  BankLoadContext context(file, progress, card, errors);
  if (!Stage(observer, BankLoadStage::kPreparation, context,
             [&] { return PrepareBankLoad(context); })) {
    if (!context.bankAlreadyLoaded) return BankLoadResult::kFailed;
    if (HalfWritten(context.banks)) NoteHalfWrittenBank(card);
    return BankLoadResult::kAlreadyLoaded;
  }
  if (!Stage(observer, BankLoadStage::kUpload, context,
             [&] { return SendBankBlocks(context); })) {
    return BankLoadResult::kFailed;
  }

  context.journal = BoundCommitJournal(card);
  QueuedReports writeReports;
  context.writeErrors = &writeReports;
  ErrorReporter* const cardErrors = card.errors;

  // Stopping between two table writes would leave blocks on the card that
  // no bank owns, or a bank without its blocks.
  TerminationHold hold;
  const bool committed = Stage(observer, BankLoadStage::kCommit, context, [&] {
    const bool written = CommitBankLoad(context);
    const bool tablesWhole = written || RestoreOverwrittenWords(context);
    // A card whose tables could not all be written back keeps its journal:
    // the next program to open the card tries again. So does one whose
    // words are not known to be on the disk: the journal goes only after
    // them, so that a power cut never leaves a half-written card without
    // its journal (the next open finds a finished commit and removes it).
    if (context.journalKept && tablesWhole &&
        card.devices->FlushFileBuffers(card.handle)) {
      RemoveCommitJournal(context.journal->folder, context.journal->card);
    }
    context.errors = &errors;
    card.errors = cardErrors;
    // Write back first, then report: the messages, in their order.
    writeReports.ShowThrough(errors);
    return written;
  });
  return committed ? BankLoadResult::kLoaded : BankLoadResult::kFailed;
}

}  // namespace kestrun
