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
    return context.bankAlreadyLoaded ? BankLoadResult::kAlreadyLoaded
                                     : BankLoadResult::kFailed;
  }
  if (!Stage(observer, BankLoadStage::kUpload, context,
             [&] { return SendBankBlocks(context); })) {
    return BankLoadResult::kFailed;
  }

  // Stopping between two table writes would leave blocks on the card that
  // no bank owns, or a bank without its blocks.
  TerminationHold hold;
  if (Stage(observer, BankLoadStage::kCommit, context, [&] {
        if (CommitBankLoad(context)) return true;
        RestoreOverwrittenWords(context);
        return false;
      })) {
    return BankLoadResult::kLoaded;
  }
  return BankLoadResult::kFailed;
}

}  // namespace kestrun
