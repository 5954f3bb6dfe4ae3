#include "bank/download_user_bank.h"

#include "bank/bank_load_context.h"
#include "platform/termination_hold.h"

namespace kestrun {
namespace {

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
                                CardConnection& card, ErrorReporter& errors,
                                const JournalTarget* journal) {
  return DownloadUserBankObserved(file, progress, card, errors, nullptr,
                                  journal);
}

BankLoadResult DownloadUserBankObserved(std::FILE* file,
                                        ProgressControl* progress,
                                        CardConnection& card,
                                        ErrorReporter& errors,
                                        BankLoadObserver* observer,
                                        const JournalTarget* journal) {
  // The context owns the IMAP words, the blocks, the relocation entries and
  // the transfer buffer; leaving this scope frees them on every path.
  BankLoadContext context(file, progress, card, errors);
  if (!Stage(observer, BankLoadStage::kPreparation, context,
             [&] { return PrepareBankLoad(context); })) {
    if (!context.bankAlreadyLoaded) return BankLoadResult::kFailed;
    return HalfWritten(context.banks) ? BankLoadResult::kHalfWritten
                                      : BankLoadResult::kAlreadyLoaded;
  }
  if (!Stage(observer, BankLoadStage::kUpload, context,
             [&] { return SendBankBlocks(context); })) {
    return BankLoadResult::kFailed;
  }

  context.journal = journal;
  // Held from the commit's first card call on, so that a request to end the
  // program while a message box of the commit waits ends it only once the
  // tables are written, or written back (the commit holds once more).
  TerminationHold hold;
  const bool committed = Stage(observer, BankLoadStage::kCommit, context,
                               [&] { return CommitBankLoad(context); });
  return committed ? BankLoadResult::kLoaded : BankLoadResult::kFailed;
}

}  // namespace kestrun
