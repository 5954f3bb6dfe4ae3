// kestrun-choose.exe: the Windows window for choosing the bank, behind the
// Start-menu entry "Choose Kestrun sound bank". It is a program of its own,
// not a mode of kestrun-bank.exe: it asks for administrator rights through
// its manifest (it writes HKEY_LOCAL_MACHINE), which a console tool whose
// other commands only read files must not, and it is a GUI-subsystem program
// that opens no console window.
//
// The system's file dialog (GetOpenFileNameA) opens in the middle of the
// screen, on the folder of the configured bank with that bank named. The
// file chosen goes through the checks of `kestrun-bank use`
// (tools/kestrun-bank/use_checks.h); a refusal is shown in a message box
// naming the file (a file that is no sound bank says so in its first line;
// a bank with faults lists them), and the file dialog opens again. Then the
// choice is
// written, the card's user banks are unloaded with the code of
// `kestrun-card unload`, and the bank is loaded at once by kestrun's own run
// (app/kestrun.h RunKestrun): the progress dialog of kestrun.exe (template
// 102 of app/kestrun.rc, held in this program's resources too) through the
// Win32 progress window, and its download sequence, reading the
// configuration just written. A failure after the choice is written says
// that the configuration names the new bank; a switch that succeeded ends
// with a box that says so.
//
//   kestrun-choose [--help | --version]
//
// Exit status: kestrun's (app/exit_status.h); 0 also when the dialog is
// cancelled, with nothing changed, and 1 when it is cancelled after a
// refusal.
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
#include "platform/ui/centre_win32.h"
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

// The box that ends a switch that worked.
void ShowDone(const std::string& text) {
  ::MessageBoxA(nullptr, text.c_str(), kTitle,
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

// The file dialog is centred on the work area as it is shown, once it has
// laid itself out: a hook on this thread's window creations meets the
// dialog's window first and puts a window procedure of its own in front of
// the dialog's, whatever look the system gives the dialog. One dialog is
// open at a time.
::HHOOK g_creationHook = nullptr;
::WNDPROC g_dialogProc = nullptr;

::LRESULT CALLBACK CentreWhenShown(::HWND window, ::UINT message,
                                   ::WPARAM wParam, ::LPARAM lParam) {
  const ::WNDPROC dialogProc = g_dialogProc;
  if (message == WM_SHOWWINDOW && wParam == TRUE) {
    kestrun::CentreOnWorkArea(window);
    ::SetWindowLongPtrA(window, GWLP_WNDPROC,
                        reinterpret_cast<::LONG_PTR>(dialogProc));
  }
  return ::CallWindowProcA(dialogProc, window, message, wParam, lParam);
}

::LRESULT CALLBACK MeetFileDialog(int code, ::WPARAM wParam, ::LPARAM lParam) {
  const ::HHOOK hook = g_creationHook;
  if (code == HCBT_ACTIVATE || code == HCBT_CREATEWND) {
    char name[16] = "";
    const ::HWND window = reinterpret_cast<::HWND>(wParam);
    if (g_dialogProc == nullptr && ::GetParent(window) == nullptr &&
        ::GetClassNameA(window, name, sizeof name) > 0 &&
        std::string(name) == "#32770") {
      g_dialogProc = reinterpret_cast<::WNDPROC>(
          ::SetWindowLongPtrA(window, GWLP_WNDPROC,
                              reinterpret_cast<::LONG_PTR>(&CentreWhenShown)));
    }
  }
  return ::CallNextHookEx(hook, code, wParam, lParam);
}

enum class Asked { kChosen, kCancelled, kFailed };

// The file dialog on the folder of `named` with its file name filled in
// ("" for none); *chosen is the file taken.
Asked AskForBank(const std::string& named, std::string* chosen) {
  const std::string folder = FolderOf(named);
  std::vector<char> file(MAX_PATH + 1, '\0');
  // The full path: the dialog opens on its folder and names its file.
  if (named.size() < file.size()) named.copy(file.data(), named.size());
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
  g_dialogProc = nullptr;
  g_creationHook = ::SetWindowsHookExA(WH_CBT, &MeetFileDialog, nullptr,
                                       ::GetCurrentThreadId());
  const bool taken = ::GetOpenFileNameA(&dialog);
  if (g_creationHook != nullptr) {
    ::UnhookWindowsHookEx(g_creationHook);
    g_creationHook = nullptr;
  }
  if (!taken) {
    const ::DWORD error = ::CommDlgExtendedError();
    if (error == 0) return Asked::kCancelled;
    ShowProblem("The file dialog cannot be opened (error " +
                std::to_string(error) + ").");
    return Asked::kFailed;
  }
  *chosen = file.data();
  return Asked::kChosen;
}

// The box of a refused file: a file that is no sound bank says so first;
// otherwise check's faults, then the refusal.
std::string RefusalText(const std::string& chosen,
                        const kestrun::banktool::UseChecks& checks) {
  if (checks.notABank) {
    return chosen +
           " is not a sound bank.\n\nIt holds none of the chunks "
           "of a sound bank. Choose a sound bank file (.bnk).";
  }
  std::string text = chosen + "\n\n";
  for (std::size_t i = 0; i < checks.faults.size() && i < kListedFaults; ++i)
    text += checks.faults[i] + "\n";
  if (checks.faults.size() > kListedFaults)
    text += "... and " + std::to_string(checks.faults.size() - kListedFaults) +
            " more (kestrun-bank check lists them all)\n";
  if (!checks.faults.empty()) text += "\n";
  return text + checks.refusal;
}

// --help and --version on standard output with 0, anything else on
// standard error with kExitUsage; -1 without arguments.
int AnswerCommandLine(int argc, char** argv) {
  if (argc <= 1) return -1;
  const std::string argument = argv[1];
  if (argc == 2 && (argument == "--help" || argument == "-h")) {
    std::fputs(
        "Usage: kestrun-choose [--help | --version]\n"
        "\n"
        "Chooses the sound bank that kestrun loads into the Zorvex card at "
        "every\n"
        "start, and loads it now. The file dialog opens on the folder of the\n"
        "bank the registry names (HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex, "
        "value\n"
        "Sound); the file chosen is checked as 'kestrun-bank use' checks it, "
        "and\n"
        "one that is refused is named in a message box, and the dialog opens\n"
        "again. Then the registry names the new bank, the card's bank is\n"
        "unloaded through the card's driver (\\\\.\\NAME) and the new one "
        "loaded\n"
        "under kestrun's progress dialog. It needs administrator rights.\n"
        "\n"
        "Environment:\n"
        "  KESTRUN_DEVICES  a folder of emulated cards: \\\\.\\NAME is then "
        "the\n"
        "                   card image NAME in it, not the card's driver\n"
        "\n"
        "Exit status: kestrun's (0 loaded, 1 failed, 2 no driver or a wrong\n"
        "argument, 3 a bank is on the card again); 0 also when the dialog is\n"
        "cancelled, 1 when it is cancelled after a refusal.\n",
        stdout);
    return kestrun::kExitDownloaded;
  }
  if (argc == 2 && argument == "--version") {
    std::fputs("kestrun-choose " KESTRUN_VERSION "\n", stdout);
    return kestrun::kExitDownloaded;
  }
  std::fprintf(stderr,
               "kestrun-choose: unknown argument '%s'; see 'kestrun-choose "
               "--help'\n",
               argv[argc == 2 ? 1 : 2]);
  return kestrun::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  namespace bt = kestrun::banktool;
  kestrun::ConnectStandardStreams();
  if (const int answered = AnswerCommandLine(argc, argv); answered >= 0)
    return answered;
  std::unique_ptr<kestrun::Registry> configuration =
      kestrun::ReadConfigurationNow(nullptr);
  const std::string current = kestrun::ReadConfiguredBank(*configuration);
  std::string named = bt::IsRomBankName(current) ? std::string() : current;

  bt::UseChecks checks;
  bool refused = false;
  for (;;) {
    std::string chosen;
    const Asked asked = AskForBank(named, &chosen);
    if (asked == Asked::kCancelled) {
      return refused ? kestrun::kExitDownloadFailed : kestrun::kExitDownloaded;
    }
    if (asked == Asked::kFailed) return kestrun::kExitDownloadFailed;
    checks = bt::CheckBankToUse(chosen, false, *configuration);
    if (checks.ok) break;
    ShowProblem(RefusalText(chosen, checks));
    refused = true;
    named = chosen;
  }
  const std::string& chosen = checks.bank;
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
  const int status = kestrun::RunKestrun({}, [&] {
    return kestrun::MakeProgressWindow(kestrun::ReadUiEnvironment(), argc,
                                       argv, kestrun::KestrunWindowLook(name),
                                       std::cerr);
  });
  if (status != kestrun::kExitDownloaded) {
    ShowProblem(checks.bank + " is chosen, but the load did not complete.\n\n"
                "Not loaded now; " + kept + ".");
  } else {
    ShowDone((bt::IsRomBankName(checks.bank)
                  ? std::string("The card's own sounds (ROM) are")
                  : checks.bank + " is") +
             " now on card " + checks.card.name +
             ".\n\nkestrun loads it at every start.");
  }
  return status;
}
