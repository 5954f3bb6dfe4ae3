// kestrun-choose.exe: the Windows window for choosing the bank, behind the
// Start-menu entry "Choose Kestrun sound bank". It is a program of its own,
// not a mode of kestrun-bank.exe: it asks for administrator rights through
// its manifest (it writes HKEY_LOCAL_MACHINE), which a console tool whose
// other commands only read files must not, and it is a GUI-subsystem program
// that opens no console window.
//
// The system's file dialog (GetOpenFileNameA) opens on the folder of the
// configured bank. The file chosen goes through the checks of
// `kestrun-bank use` (tools/kestrun-bank/use_checks.h); a refusal is shown
// in a message box naming the file, with check's faults. Then the choice is
// written, the card's user banks are unloaded with the code of
// `kestrun-card unload`, and the bank is loaded at once by kestrun's own run
// (app/kestrun.h RunKestrun): the progress dialog of kestrun.exe (template
// 102 of app/kestrun.rc, held in this program's resources too) through the
// Win32 progress window, and its download sequence, reading the
// configuration just written. A failure after the choice is written says
// that the configuration names the new bank.
//
// Exit status: kestrun's (app/exit_status.h); 0 also when the dialog is
// cancelled, with nothing changed.
//
// Thread rules: the main thread, then kestrun's window and its worker.
#include "platform/windows_api.h"

#include <commdlg.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/kestrun.h"
#include "platform/configuration_write.h"
#include "platform/termination_hold.h"
#include "platform/ui/progress_window.h"
#include "platform/ui/ui_backend.h"
#include "tools/kestrun-bank/use_checks.h"

namespace {

constexpr char kTitle[] = "Choose Kestrun sound bank";
// The faults a message box lists one by one; the rest are counted.
constexpr std::size_t kListedFaults = 12;

// A box with the warning icon and one OK button, as kestrun's own.
void ShowProblem(const std::string& text) {
  ::MessageBoxA(nullptr, text.c_str(), kTitle,
                MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
}

// The folder of `path` ("" when it has none), for the dialog to open on.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Reports the driver's failures during the unload in a box each; notes (a
// load undone from the commit journal) go to standard error, as kestrun's.
class BoxReporter final : public kestrun::ErrorReporter {
 public:
  void ReportError(const std::string& text) override { ShowProblem(text); }
  void ReportNote(const std::string& text) override {
    std::fprintf(stderr, "kestrun-choose: note: %s\n", text.c_str());
    std::fflush(stderr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  namespace bt = kestrun::banktool;
  kestrun::ConnectStandardStreams();
  std::unique_ptr<kestrun::Registry> configuration =
      kestrun::ReadConfigurationNow(nullptr);
  const std::string current =
      kestrun::ReadConfiguredBank(*configuration).path;
  const std::string folder =
      kestrun::IsRomBank(current) ? std::string() : FolderOf(current);

  std::vector<char> file(MAX_PATH + 1, '\0');
  ::OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter = "Sound banks (*.bnk)\0*.bnk\0All files (*.*)\0*.*\0";
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<::DWORD>(file.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = kTitle;
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                 OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!::GetOpenFileNameA(&dialog)) {
    const ::DWORD error = ::CommDlgExtendedError();
    if (error == 0) return kestrun::kExitDownloaded;  // cancelled
    ShowProblem("The file dialog cannot be opened (error " +
                std::to_string(error) + ").");
    return kestrun::kExitDownloadFailed;
  }
  const std::string chosen = file.data();

  const bt::UseChecks checks = bt::CheckBankToUse(chosen, false, *configuration);
  if (!checks.ok) {
    std::string text = chosen + "\n\n";
    for (std::size_t i = 0; i < checks.faults.size() && i < kListedFaults; ++i)
      text += checks.faults[i] + "\n";
    if (checks.faults.size() > kListedFaults)
      text += "... and " + std::to_string(checks.faults.size() - kListedFaults) +
              " more (kestrun-bank check lists them all)\n";
    if (!checks.faults.empty()) text += "\n";
    text += checks.refusal;
    ShowProblem(text);
    return kestrun::kExitDownloadFailed;
  }
  const kestrun::ConfigurationWrite written =
      kestrun::WriteConfiguredBank(checks.bank);
  if (!written.ok) {
    ShowProblem(chosen + "\n\n" + written.error);
    return kestrun::kExitDownloadFailed;
  }
  const std::string kept = bt::ChoiceKeptLine(checks.bank);
  if (!checks.card.driverKey || checks.card.name.empty()) {
    std::string text = checks.bank + " is chosen.\n\n";
    for (const std::string& note : checks.notes) text += note + "\n";
    ShowProblem(text + "\nNot loaded now; " + kept + ".");
    return kestrun::kExitDriverMissing;
  }

  BoxReporter reporter;
  const bt::ConfiguredCardUnload unloaded =
      bt::UnloadConfiguredCard(checks.card, reporter);
  if (!unloaded.ok) {
    std::string text = checks.bank + " is chosen, but the card's bank could "
                       "not be unloaded:\n\n";
    for (const std::string& line : unloaded.lines) text += line + "\n";
    ShowProblem(text + "\nNot loaded now; " + kept + ".");
    return kestrun::kExitDownloadFailed;
  }

  // As kestrun.exe's main: before any thread starts, so that a request to
  // end the program waits while the card's tables are written.
  kestrun::WatchTerminationRequests();
  std::string name = kestrun::ExecutableBaseName(kestrun::ExecutablePath());
  if (name.empty() && argc > 0) name = kestrun::ExecutableBaseName(argv[0]);
  // The card and the bank that were checked, not the configuration read
  // again: another program may have changed it meanwhile.
  kestrun::DownloadServices services;
  services.choice = kestrun::DownloadChoice{checks.card.name, checks.bank};
  const int status = kestrun::RunKestrun(services, [&] {
    return kestrun::MakeProgressWindow(kestrun::ReadUiEnvironment(), argc,
                                       argv, kestrun::KestrunWindowLook(name),
                                       std::cerr);
  });
  if (status != kestrun::kExitDownloaded)
    ShowProblem(checks.bank + " is chosen, but the load did not complete.\n\n"
                "Not loaded now; " + kept + ".");
  return status;
}
