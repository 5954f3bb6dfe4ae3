// The bank load procedure: loads one user sound bank file into card memory
// and registers it with the card's synthesizer. The download sequence calls
// it once, on the worker thread, after the synthesizer has been reset and put
// into UART mode; the file stays the caller's, who closes it afterwards.
//
// Thread rules: the worker thread alone; `progress` is updated with
// synchronous calls that return when the progress bar's thread has taken
// them.
#ifndef KESTRUN_BANK_DOWNLOAD_USER_BANK_H_
#define KESTRUN_BANK_DOWNLOAD_USER_BANK_H_

#include <cstdio>

#include "card/driver.h"
#include "platform/error_report.h"
#include "platform/progress.h"

namespace kestrun {

// Loads the bank read from `file` (opened "rb", at its start) into the card
// behind `card`, moving `progress` (may be null) as the blocks go up.
// Returns true on success; false once the failure has been reported through
// `errors`.
bool DownloadUserBank(std::FILE* file, ProgressControl* progress,
                      CardConnection& card, ErrorReporter& errors);

}  // namespace kestrun

#endif  // KESTRUN_BANK_DOWNLOAD_USER_BANK_H_
