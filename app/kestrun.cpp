/*
 * Answers the command line and carries one download from the driver check to its log record.
 * RunKestrun picks the services, has the window run the download sequence, and turns the outcome
 * into an exit status. The sequence fills `configured` and `reports` by reference while the window
 * runs it; both are read only after Run has returned, to build the record.
 */
#include "app/kestrun.h"

#include <cstring>

#include "app/exit_status.h"
#include "app/kestrun_resource_ids.h"

#ifndef KESTRUN_VERSION
// Has to be a string literal, since --version joins it to its neighbours at compile time; with
// this fallback the output is "kestrun 0".
#define KESTRUN_VERSION "0"
#endif

namespace kestrun {
namespace {

// Passes every report of the download on to the window, keeping the
// messages shown (and the notes, for a run that ended on a note alone) for
// the run's record.
class ShownReports final : public ErrorReporter {
 public:
  explicit ShownReports(ErrorReporter& window) : window_(window) {}
  void ReportError(const std::string& text) override {
    AppendToRunMessages(messages_, text);
    window_.ReportError(text);
  }
  void ReportNote(const std::string& text) override {
    AppendToRunMessages(notes_, text);
    window_.ReportNote(text);
  }
  void ReportErrorWithNote(const std::string& text,
                           const std::string& note) override {
    // Both texts are kept, but shown() returns the notes only while no message exists, so here the
    // record carries `text` and not `note`.
    AppendToRunMessages(messages_, text);
    AppendToRunMessages(notes_, note);
    window_.ReportErrorWithNote(text, note);
  }
  // The messages, or the notes when no message was shown.
  const std::string& shown() const {
    return messages_.empty() ? notes_ : messages_;
  }

 private:
  // Not owned: the window must outlive this object. RunKestrun declares the window first, so it is
  // destroyed last.
  ErrorReporter& window_;
  std::string messages_;
  std::string notes_;
};

constexpr char kExitStatusHelp[] =
    "\n"
    "Exit status: 0 the bank was downloaded (for ROM: the synthesizer was\n"
    "reset; a user bank on the card stays there), 1 the download failed\n"
    "(the reason was shown), 2 the card's driver is not installed, or a\n"
    "wrong argument, 3 a bank is already on the card and nothing was\n"
    "loaded.\n";

// Every status other than 0 and 3 counts as failed; a missing driver returns before a record is
// built.
RunRecord::Outcome RecordedOutcome(int status) {
  if (status == kExitDownloaded) return RunRecord::Outcome::kLoaded;
  return status == kExitBankAlreadyLoaded ? RunRecord::Outcome::kAlreadyLoaded
                                          : RunRecord::Outcome::kFailed;
}

}  // namespace

std::string KestrunHelpText() {
  return std::string(KestrunSystemHelp()) + kExitStatusHelp;
}

int AnswerCommandLine(int argc, const char* const* argv, std::FILE* out,
                      std::FILE* err) {
  // Must come before argv[1] is read. The -1 cannot be mistaken for an exit status, as those are 0
  // or above.
  if (argc <= 1) return -1;
  const char* argument = argv[1];
  // The count is checked before the words: "kestrun --help --version" gets the at-most-one message
  // and status 2, though each argument is valid alone.
  if (argc == 2) {
    if (std::strcmp(argument, "--help") == 0 ||
        std::strcmp(argument, "-h") == 0) {
      std::fputs(KestrunHelpText().c_str(), out);
      return 0;
    }
    if (std::strcmp(argument, "--version") == 0) {
      std::fputs("kestrun " KESTRUN_VERSION "\n", out);
      return 0;
    }
    std::fprintf(err, "kestrun: unknown argument '%s'\n", argument);
  } else {
    std::fprintf(err,
                 "kestrun: takes at most one argument, --help or --version\n");
  }
  std::fputs("Try 'kestrun --help'.\n", err);
  return kExitUsage;
}

WindowLook KestrunWindowLook(const std::string& appName) {
  return {"Kestrun", "Downloading Bank in Ram", appName, IDD_KESTRUN_DIALOG,
          IDC_PROGRESS1};
}

int RunKestrun(const DownloadServices& services,
               const std::function<std::unique_ptr<ProgressWindow>()>&
                   makeWindow) {
  Registry& registry =
      services.registry != nullptr ? *services.registry : SystemRegistry();
  HKEY driverKey = 0;
  // The key is opened only to see whether that succeeds, then closed unread. Any error counts as a
  // missing driver, not just an absent key.
  if (registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverInstalledKey, 0,
                             KEY_READ, &driverKey) != ERROR_SUCCESS) {
    return kExitDriverMissing;
  }
  registry.RegCloseKey(driverKey);

  DeviceAccess& devices =
      services.devices != nullptr ? *services.devices : SystemDevices();
  const BankLoader loader =
      services.loader != nullptr ? services.loader : &DownloadUserBank;
  std::unique_ptr<ProgressWindow> window = makeWindow();
  ShownReports reports(*window);
  ConfiguredDownload configured;
  const int result = window->Run([&] {
    const DownloadOutcome outcome = RunDownloadSequence(
        registry, devices, reports, window.get(), loader, &configured);
    if (outcome == DownloadOutcome::kDownloaded) return kExitDownloaded;
    return outcome == DownloadOutcome::kBankAlreadyLoaded
               ? kExitBankAlreadyLoaded
               : kExitDownloadFailed;
  });
  // A negative result comes from the window, not from the work, whose own results are 0, 1 or 3;
  // -1 thus becomes status 1.
  const int status = result < 0 ? kExitDownloadFailed : result;
  RunRecord record{configured.deviceName, configured.bankPath,
                   RecordedOutcome(status), reports.shown()};
  // Gives the log a reason when nothing was reported; a message or note already kept takes
  // precedence.
  if (result < 0 && record.messages.empty()) {
    record.messages = "the progress window could not run the download";
  }
  if (services.log) {
    services.log(record);
  } else {
    WriteRunRecord(record);
  }
  return status;
}

}  // namespace kestrun
