#include "bank/download_user_bank.h"

#include "bank/bank_load_context.h"
#include "platform/termination_hold.h"

namespace kestrun {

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

  // Stopping between two table writes would leave blocks on the card that
  // no bank owns, or a bank without its blocks.
  TerminationHold hold;
  if (CommitBankLoad(context)) return BankLoadResult::kLoaded;
  RestoreOverwrittenWords(context);
  return BankLoadResult::kFailed;
}

}  // namespace kestrun
