// kestrun's command line (none for its work, --help and --version), then
// the start-up check and the download sequence under the progress window. A
// missing driver key ends the program at once, showing nothing, with
// kExitDriverMissing.
//
// Thread rules: main thread only.
#ifndef KESTRUN_APP_KESTRUN_H_
#define KESTRUN_APP_KESTRUN_H_

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/download_sequence.h"
#include "platform/system_log.h"
#include "platform/ui/progress_window.h"

namespace kestrun {

// -1 without arguments: go on with the download. Otherwise answers --help
// (or -h) and --version on `out` with 0, anything else on `err` with one
// line naming it, a hint, and kExitUsage.
int AnswerCommandLine(int argc, const char* const* argv, std::FILE* out,
                      std::FILE* err);

// What --help prints: what kestrun does on the system it was built for
// (KestrunSystemHelp, one per system), then the exit statuses.
std::string KestrunHelpText();
const char* KestrunSystemHelp();

// The key whose presence says that the driver is installed.
inline constexpr char kDriverInstalledKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\korel40\\Parameters\\Device0\\"
    "Devices\\";

// What the download works with; a null member means the system's
// (SystemRegistry, SystemDevices, DownloadUserBank, WriteRunRecord).
// Tests hand in theirs.
struct DownloadServices {
  Registry* registry = nullptr;
  DeviceAccess* devices = nullptr;
  BankLoader loader = nullptr;
  std::function<void(const RunRecord&)> log;
};

// The window's caption "Kestrun", its text "Downloading Bank in Ram", and
// the template IDD_KESTRUN_DIALOG of kestrun.rc with its bar IDC_PROGRESS1;
// message boxes are captioned `appName`.
WindowLook KestrunWindowLook(const std::string& appName);

// The start-up check, then `makeWindow` and the download in it. Returns the
// exit status (app/exit_status.h); kExitDownloadFailed also when the window
// could not run the download. Once the window has closed, the run's record
// (the card, the bank, the outcome and the messages shown) goes to the log;
// a missing driver key, which ends the program before any of that, writes
// none.
int RunKestrun(const DownloadServices& services,
               const std::function<std::unique_ptr<ProgressWindow>()>&
                   makeWindow);

}  // namespace kestrun

#endif  // KESTRUN_APP_KESTRUN_H_
