#include "bank/download_user_bank.h"

#include "bank/bank_load_context.h"

namespace kestrun {

bool DownloadUserBank(std::FILE* file, ProgressControl* progress,
                      CardConnection& card, ErrorReporter& errors) {
  // The context owns the IMAP words, the blocks, the relocation entries and
  // the transfer buffer; leaving this scope frees them on every path.
  BankLoadContext context(file, progress, card, errors);
  return PrepareBankLoad(context) && SendBankBlocks(context) &&
         CommitBankLoad(context);
}

}  // namespace kestrun
