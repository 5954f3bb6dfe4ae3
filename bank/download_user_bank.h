// The bank load procedure: loads one user sound bank file into card memory
// and registers it with the card's synthesizer. The download sequence calls
// it once, on the worker thread, after the synthesizer has been reset and put
// into UART mode; the file stays the caller's, who closes it afterwards.
//
// Thread rules: the worker thread alone; `progress` is updated with
// synchronous calls that return when the progress bar's thread has taken
// them. See platform/termination_hold.h for the signals held off.
#ifndef KESTRUN_BANK_DOWNLOAD_USER_BANK_H_
#define KESTRUN_BANK_DOWNLOAD_USER_BANK_H_

#include <cstdio>

#include "bank/table_commit.h"
#include "card/driver.h"
#include "platform/error_report.h"
#include "platform/progress.h"

namespace kestrun {

// How a bank load ended.
enum class BankLoadResult {
  kLoaded,         // the bank is on the card and registered
  kFailed,         // the failure has been reported through `errors`
  kAlreadyLoaded,  // a bank is on the card already: nothing was loaded or
                   // written, and nothing was reported
  kHalfWritten,    // as kAlreadyLoaded, but the bank's tables do not hold
                   // together (a MIDI mapping table, no slot record in
                   // use): plain `kestrun-card unload` refuses such a card,
                   // `--force` mends it
};

// Loads the bank read from `file` (opened "rb", at its start) into the card
// behind `card`, moving `progress` (may be null) as the blocks go up.
//
// The commit, from its first card call to its last, runs under a
// TerminationHold: a SIGTERM, SIGINT or SIGHUP then waits until the card's
// tables are either all written or all written back. When a write or the
// notice of the commit fails, the words it was overwriting are written back
// before the load returns kFailed; the messages of the failed write (the
// driver's and the commit's) are shown after the write-back, in their order.
// With a `journal` target (may be null), the commit keeps a journal from
// before its first table write until the tables are all written or all
// written back (bank/table_commit.h).
BankLoadResult DownloadUserBank(std::FILE* file, ProgressControl* progress,
                                CardConnection& card, ErrorReporter& errors,
                                const JournalTarget* journal = nullptr);

struct BankLoadContext;

// The three stages of a load, in the order they run.
enum class BankLoadStage { kPreparation, kUpload, kCommit };

// What watches a load from inside it (a dry run shows where the blocks go
// and names the stage that fails). Its calls come on the loading thread,
// between the load's own card calls; the context is the load's, as it holds
// it at that moment, and is not to be kept.
class BankLoadObserver {
 public:
  // `stage` is about to run.
  virtual void StageBegins(BankLoadStage stage,
                           const BankLoadContext& context) = 0;
  // `stage` has run; `succeeded` false when it failed (or, after the
  // preparation, when a bank is already on the card). After a failed
  // commit this comes once the overwritten words have been written back.
  virtual void StageEnded(BankLoadStage stage, bool succeeded,
                          const BankLoadContext& context) = 0;

 protected:
  ~BankLoadObserver() = default;
};

// DownloadUserBank, telling `observer` (may be null) as each stage begins
// and ends. The card calls, messages and result are DownloadUserBank's.
BankLoadResult DownloadUserBankObserved(std::FILE* file,
                                        ProgressControl* progress,
                                        CardConnection& card,
                                        ErrorReporter& errors,
                                        BankLoadObserver* observer,
                                        const JournalTarget* journal = nullptr);


}  // namespace kestrun

#endif  // KESTRUN_BANK_DOWNLOAD_USER_BANK_H_
