// window_probe: starts a Windows program and reports, while it runs, what its
// windows show: the progress dialog's caption and static text, every change
// of its progress bar, and each message box's caption and text. It answers
// every message box with OK. The end-to-end tests run it under Wine with
// kestrun.exe as the program.
//
//   window_probe.exe [--timeout SECONDS] [--cancel HOW AT]
//                    [--open-file PATH]... PROGRAM [ARG...]
//
// --cancel cancels the dialog once, as a user does: HOW is escape (the
// Escape key, posted to the dialog) or close (WM_CLOSE); AT is position=N
// (once the bar has reached position N) or message=N (when the Nth message
// box appears, before it is answered).
//
// The program starts without a console, as a program started from the
// desktop does; its standard output and standard error go to the probe's
// standard error. The probe's standard output holds one line per thing seen,
// flushed as it is seen:
//
//   dialog "CAPTION"            a window with a progress bar appeared
//   text "TEXT"                 the dialog's static text, when it changes
//   progress LOW HIGH POSITION  a progress bar's range and position after a
//                               message changed them (each change, in order)
//   dialog closed               the dialog is gone
//   message "CAPTION" "TEXT"    a message box appeared (then answered with OK)
//   cancel HOW                  the dialog was cancelled, by escape or close
//   file dialog "CAPTION" "NAME" off-centre DX DY
//                               the system's file dialog appeared, with NAME
//                               in its file name field, its middle DX, DY
//                               pixels right of and below the work area's;
//                               each --open-file PATH answers one, in order
//                               ("answered PATH"), and once they are used up
//                               the next is cancelled ("cancelled")
//   window "CLASS" "CAPTION"    any other window of the program
//   no window                   the program ended without showing a window
//   exit STATUS                 the program's exit status
//   timeout                     the program outlived --timeout (then ended)
//
// Texts are quoted with \\, \", \n, \r, \t and \xNN escapes. The windows are
// looked at every 20 milliseconds, and the probe waits in between (it never
// spins). A bar may change many times between two looks, so its changes are
// told from inside the program instead: window_probe_hook.dll, beside the
// probe, is set as a hook that posts each change to the probe's own window.
// The probe's exit status is the program's, 124 after a timeout, 125 when it
// cannot start the program or set the hook.
//
// Thread rules: one thread.
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kPollMilliseconds = 20;
constexpr UINT kMessageTimeout = 2000;  // for each question to a window
constexpr int kCannotStart = 125;
constexpr int kTimedOut = 124;
constexpr int kLooksBeforeOther = 5;

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  char escape[8];
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          std::snprintf(escape, sizeof escape, "\\x%02X", c);
          quoted += escape;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

void Report(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// When and how the probe cancels the dialog (--cancel).
struct CancelPlan {
  std::string how;       // "escape" or "close"; "" for none
  bool atMessage = false;  // else at a bar position
  int at = 0;
  bool done = false;
};
CancelPlan g_cancel;

// Cancels `dialog` as planned, once.
void CancelDialog(HWND dialog) {
  if (g_cancel.done || dialog == nullptr) return;
  g_cancel.done = true;
  if (g_cancel.how == "escape") {
    PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageA(dialog, WM_KEYUP, VK_ESCAPE, 0xC0000001);
  } else {
    PostMessageA(dialog, WM_CLOSE, 0, 0);
  }
  Report("cancel " + g_cancel.how);
}

std::string ClassOf(HWND window) {
  char name[256] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// The window's text, asked of the window itself (WM_GETTEXT is carried
// across processes); none when it does not answer in time (a window being
// destroyed).
std::optional<std::string> TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG,
                           kMessageTimeout, &length)) {
    return std::nullopt;
  }
  std::vector<char> text(length + 1, '\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(),
                           reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, kMessageTimeout, &copied)) {
    return std::nullopt;
  }
  return std::string(text.data(), copied);
}

// A top-level window's caption, as the system keeps it (no message to the
// window, which may be busy).
std::string CaptionOf(HWND window) {
  char caption[512] = "";
  GetWindowTextA(window, caption, sizeof caption);
  return caption;
}

// The children of a window that the probe reads.
struct Controls {
  HWND progress = nullptr;    // the first msctls_progress32
  HWND staticText = nullptr;  // the first Static with a text
};

BOOL CALLBACK CollectControl(HWND child, LPARAM context) {
  Controls* controls = reinterpret_cast<Controls*>(context);
  std::string name = ClassOf(child);
  if (lstrcmpiA(name.c_str(), PROGRESS_CLASSA) == 0) {
    if (controls->progress == nullptr) controls->progress = child;
  } else if (lstrcmpiA(name.c_str(), "Static") == 0) {
    if (controls->staticText == nullptr &&
        !TextOf(child).value_or("").empty()) {
      controls->staticText = child;
    }
  }
  return TRUE;
}

Controls ControlsOf(HWND window) {
  Controls controls;
  EnumChildWindows(window, CollectControl, reinterpret_cast<LPARAM>(&controls));
  return controls;
}

struct VisibleWindows {
  DWORD processId;
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  VisibleWindows* found = reinterpret_cast<VisibleWindows*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == found->processId && IsWindowVisible(window)) {
    found->windows.push_back(window);
  }
  return TRUE;
}

// What the probe has seen of the program's windows so far.
class Watch {
 public:
  Watch(DWORD processId, std::vector<std::string> openFiles)
      : processId_(processId), openFiles_(std::move(openFiles)) {}

  // Looks at every visible top-level window of the program once.
  void Look() {
    VisibleWindows found{processId_, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&found));
    std::set<HWND> present(found.windows.begin(), found.windows.end());
    if (dialog_ != nullptr && present.count(dialog_) == 0) {
      Report("dialog closed");
      dialog_ = nullptr;
    }
    // A window gone is forgotten: its handle may be given to a new one.
    for (auto it = known_.begin(); it != known_.end();) {
      it = present.count(*it) == 0 ? known_.erase(it) : std::next(it);
    }
    for (auto it = unsettled_.begin(); it != unsettled_.end();) {
      it = present.count(it->first) == 0 ? unsettled_.erase(it) : std::next(it);
    }
    for (HWND window : found.windows) {
      sawWindow_ = true;
      if (window == dialog_) {
        ReadDialog();
      } else if (known_.count(window) == 0 && Meet(window)) {
        known_.insert(window);
      }
    }
  }

  bool SawWindow() const { return sawWindow_; }

  // The dialog, looked for now when it was not met yet.
  HWND DialogNow() {
    if (dialog_ == nullptr) Look();
    return dialog_;
  }

 private:
  // A window not met before: the dialog, a message box (answered at once)
  // or anything else. A window may show before its controls are made; one
  // that is neither dialog nor message box is looked at again a few times
  // before it is reported as something else. Returns true once the window
  // is reported.
  bool Meet(HWND window) {
    std::string name = ClassOf(window);
    Controls controls = ControlsOf(window);
    bool dialogOrBox =
        controls.progress != nullptr ||
        (name == "#32770" && GetDlgItem(window, IDOK) != nullptr);
    // The file dialog's name field: edt1, or the combo box cmb13 (the one
    // shown when the dialog has both).
    HWND fileName = GetDlgItem(window, 0x480);
    HWND combo = GetDlgItem(window, 0x47C);
    if (fileName == nullptr || (combo != nullptr && IsWindowVisible(combo) &&
                                !IsWindowVisible(fileName)))
      fileName = combo;
    const bool fileDialog = dialogOrBox && name == "#32770" &&
                            fileName != nullptr;
    // A window that is neither dialog nor box may not have its controls yet,
    // and the file dialog fills its fields after it shows: both are looked
    // at a few times first.
    if ((!dialogOrBox || fileDialog) &&
        ++unsettled_[window] < kLooksBeforeOther) {
      return false;
    }
    unsettled_.erase(window);
    std::string caption = CaptionOf(window);
    std::optional<std::string> text;
    if (controls.staticText != nullptr) text = TextOf(controls.staticText);
    // A window that went while it was being read is left out: what was
    // read of it may be nothing.
    if (!IsWindow(window)) return true;
    if (fileDialog) {
      // A ComboBoxEx keeps its text in its edit control.
      HWND nameEdit = fileName;
      if (ClassOf(fileName) == "ComboBoxEx32") {
        HWND edit = reinterpret_cast<HWND>(
            SendMessageA(fileName, CBEM_GETEDITCONTROL, 0, 0));
        if (edit != nullptr) nameEdit = edit;
      }
      char name[MAX_PATH + 1] = "";
      GetWindowTextA(nameEdit, name, sizeof name);
      Report("file dialog " + Quoted(caption) + " " + Quoted(name) +
             " off-centre " + OffCentre(window));
      if (answered_ < openFiles_.size()) {
        const std::string& path = openFiles_[answered_++];
        SetWindowTextA(fileName, path.c_str());
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
        Report("answered " + Quoted(path));
      } else if (!openFiles_.empty()) {
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
        Report("cancelled");
      }
    } else if (controls.progress != nullptr && dialog_ == nullptr) {
      dialog_ = window;
      text_.clear();
      Report("dialog " + Quoted(caption));
      ReadDialog();
    } else if (name == "#32770" && GetDlgItem(window, IDOK) != nullptr) {
      Report("message " + Quoted(caption) + " " + Quoted(text.value_or("")));
      if (g_cancel.atMessage && ++messages_ == g_cancel.at) {
        CancelDialog(dialog_);
      }
      PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
      Report("answered");
    } else {
      Report("window " + Quoted(name) + " " + Quoted(caption));
    }
    return true;
  }

  // Reports a change of the dialog's text; what it does not answer (while
  // it is being destroyed) is left as last seen.
  void ReadDialog() {
    Controls controls = ControlsOf(dialog_);
    if (controls.staticText != nullptr) {
      std::optional<std::string> text = TextOf(controls.staticText);
      if (text && *text != text_) {
        text_ = *text;
        Report("text " + Quoted(text_));
      }
    }
  }

  // "DX DY": how far the window's middle lies right of and below the
  // middle of the screen's work area.
  static std::string OffCentre(HWND window) {
    RECT area;
    RECT frame;
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0) ||
        !GetWindowRect(window, &frame)) {
      return "? ?";
    }
    const long dx = (frame.left + frame.right) / 2 -
                    (area.left + area.right) / 2;
    const long dy = (frame.top + frame.bottom) / 2 -
                    (area.top + area.bottom) / 2;
    return std::to_string(dx) + " " + std::to_string(dy);
  }

  DWORD processId_;
  std::vector<std::string> openFiles_;
  std::size_t answered_ = 0;  // file dialogs answered from openFiles_
  HWND dialog_ = nullptr;
  std::string text_;
  std::set<HWND> known_;           // windows reported
  std::map<HWND, int> unsettled_;  // windows not yet told apart: looks
  bool sawWindow_ = false;
  int messages_ = 0;  // message boxes met
};

// The command line that gives `args` to a program as its argv.
std::string CommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

HANDLE InheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy,
                       0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

int Usage() {
  std::fputs(
      "usage: window_probe [--timeout SECONDS] [--cancel HOW AT] "
      "[--open-file PATH]... PROGRAM [ARG...]\n",
      stderr);
  return kCannotStart;
}

}  // namespace

// What window_probe_hook.dll posts: a bar's range (WM_APP) and then its
// position (WM_APP + 1) after a change, reported as a line unless it is the
// same as the last one.
class ProgressLines {
 public:
  explicit ProgressLines(Watch& watch) : watch_(watch) {}

  void TakeRange(const MSG& message) {
    low_ = static_cast<int>(message.wParam);
    high_ = static_cast<int>(message.lParam);
  }

  void TakePosition(const MSG& message) {
    char line[96];
    std::snprintf(line, sizeof line, "progress %d %d %d", low_, high_,
                  static_cast<int>(message.lParam));
    if (line != last_) {
      last_ = line;
      Report(line);
    }
    if (!g_cancel.how.empty() && !g_cancel.atMessage &&
        static_cast<int>(message.lParam) >= g_cancel.at) {
      CancelDialog(watch_.DialogNow());
    }
  }

 private:
  Watch& watch_;
  std::string last_;
  int low_ = 0;
  int high_ = 0;
};

// Handles what has been posted to the probe's thread.
void TakeMessages(HWND window, ProgressLines& progress) {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.hwnd == window && message.message == WM_APP) {
      progress.TakeRange(message);
    } else if (message.hwnd == window && message.message == WM_APP + 1) {
      progress.TakePosition(message);
    } else {
      DispatchMessageA(&message);
    }
  }
}

// The file `name` in the probe's own folder.
std::string BesideProbe(const char* name) {
  char path[MAX_PATH] = "";
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path, length);
  std::size_t slash = folder.find_last_of("\\/");
  return (slash == std::string::npos ? std::string()
                                     : folder.substr(0, slash + 1)) +
         name;
}

// The hook that tells the probe each change of a progress bar, set for
// every program (the program watched is started suspended, so it is set
// before the program's first window); null when it cannot be set.
HHOOK SetProgressHook() {
  std::string library = BesideProbe("window_probe_hook.dll");
  HMODULE module = LoadLibraryA(library.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "window_probe: cannot load %s: error %lu\n",
                 library.c_str(), GetLastError());
    return nullptr;
  }
  auto proc = reinterpret_cast<HOOKPROC>(
      reinterpret_cast<void*>(GetProcAddress(module, "ProbeCallWndProcRet")));
  HHOOK hook = proc == nullptr
                   ? nullptr
                   : SetWindowsHookExA(WH_CALLWNDPROCRET, proc, module, 0);
  if (hook == nullptr) {
    std::fprintf(stderr, "window_probe: cannot set the hook of %s: error %lu\n",
                 library.c_str(), GetLastError());
  }
  return hook;
}

int main(int argc, char** argv) {
  // Lines end in LF alone, as the tests on the Linux side read them.
  _setmode(_fileno(stdout), _O_BINARY);
  DWORD timeout = 60000;
  int first = 1;
  if (first + 1 < argc && std::strcmp(argv[first], "--timeout") == 0) {
    char* end = nullptr;
    unsigned long seconds = std::strtoul(argv[first + 1], &end, 10);
    if (end == argv[first + 1] || *end != '\0' || seconds == 0 ||
        seconds > 3600) {
      return Usage();
    }
    timeout = static_cast<DWORD>(seconds * 1000);
    first += 2;
  }
  if (first + 2 < argc && std::strcmp(argv[first], "--cancel") == 0) {
    g_cancel.how = argv[first + 1];
    std::string at = argv[first + 2];
    g_cancel.atMessage = at.rfind("message=", 0) == 0;
    const bool atPosition = at.rfind("position=", 0) == 0;
    if ((g_cancel.how != "escape" && g_cancel.how != "close") ||
        (!g_cancel.atMessage && !atPosition)) {
      return Usage();
    }
    g_cancel.at = std::atoi(at.c_str() + at.find('=') + 1);
    first += 3;
  }
  std::vector<std::string> openFiles;
  while (first + 1 < argc && std::strcmp(argv[first], "--open-file") == 0) {
    openFiles.push_back(argv[first + 1]);
    first += 2;
  }
  if (first >= argc) return Usage();

  std::string command =
      CommandLine(std::vector<std::string>(argv + first, argv + argc));
  HANDLE errors = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = errors;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  // Wine, on a machine busy with other work, now and then refuses a new
  // process with an internal error (1359) that a second try does not meet:
  // a few tries, so that a test tells the program's behaviour, not Wine's.
  BOOL started = FALSE;
  DWORD startError = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) Sleep(250);
    started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE,
                             DETACHED_PROCESS | CREATE_SUSPENDED, nullptr,
                             nullptr, &startup, &process);
    if (!started) startError = GetLastError();
  }
  if (!started) {
    std::fprintf(stderr, "window_probe: cannot start %s: error %lu\n",
                 command.c_str(), startError);
    return kCannotStart;
  }
  if (errors != nullptr) CloseHandle(errors);

  // The window the hook posts to, named after the program's process id.
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "KestrunWindowProbe";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, windowClass.lpszClassName,
                                std::to_string(process.dwProcessId).c_str(), 0,
                                0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
  HHOOK hook = window != nullptr ? SetProgressHook() : nullptr;
  if (hook == nullptr) {
    TerminateProcess(process.hProcess, kCannotStart);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return kCannotStart;
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  Watch watch(process.dwProcessId, openFiles);
  ProgressLines progress(watch);
  // Elapsed time as a difference of GetTickCount (Windows XP has no
  // GetTickCount64), right across the count's wrap.
  const DWORD begun = GetTickCount();
  int status = 0;
  for (;;) {
    DWORD waited = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE,
                                             kPollMilliseconds, QS_ALLINPUT);
    TakeMessages(window, progress);
    watch.Look();
    if (waited == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      status = static_cast<int>(code);
      break;
    }
    if (GetTickCount() - begun >= timeout) {
      Report("timeout");
      TerminateProcess(process.hProcess, kTimedOut);
      WaitForSingleObject(process.hProcess, INFINITE);
      status = kTimedOut;
      break;
    }
  }
  // What the program posted before it ended is still in the queue.
  TakeMessages(window, progress);
  UnhookWindowsHookEx(hook);
  DestroyWindow(window);
  CloseHandle(process.hProcess);
  if (!watch.SawWindow()) Report("no window");
  if (status != kTimedOut) Report("exit " + std::to_string(status));
  return status;
}
