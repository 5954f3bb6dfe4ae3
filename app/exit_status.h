// The exit status of kestrun, and of its worker thread's body.
#ifndef KESTRUN_APP_EXIT_STATUS_H_
#define KESTRUN_APP_EXIT_STATUS_H_

namespace kestrun {

constexpr int kExitDownloaded = 0;      // the bank (or "ROM") is on the card
constexpr int kExitDownloadFailed = 1;  // a failure was reported and ended it
constexpr int kExitDriverMissing = 2;   // the driver's key is not there
constexpr int kExitUsage = 2;           // an argument kestrun does not take
constexpr int kExitBankAlreadyLoaded = 3;  // a bank is already on the card,
                                           // nothing was loaded

}  // namespace kestrun

#endif  // KESTRUN_APP_EXIT_STATUS_H_
