// The choice of the progress window's backend at start, from KESTRUN_UI.
// Linux: "qt" or "text"; unset or empty, Qt when DISPLAY or WAYLAND_DISPLAY
// is set and not empty and this build holds the Qt backend, else text.
// Windows: "text", else Win32. A value that cannot be followed, or a backend
// that cannot be loaded or started, falls back (to the display's choice, or
// to text) with a one-line note on standard error.
//
// The Qt backend is a module of its own (platform/ui/qt/), loaded with
// dlopen only once chosen, so that a run on the terminal never maps Qt. It
// lives at <the executable's folder>/<RELATIVE>/<FILE>, in the build tree as
// installed; KESTRUN_QT_MODULE, when set and not empty, names it instead. A
// loaded module stays until the process ends.
//
// Thread rules: main thread, before any window and any other thread exists.
#ifndef KESTRUN_PLATFORM_UI_UI_BACKEND_H_
#define KESTRUN_PLATFORM_UI_UI_BACKEND_H_

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/progress_window.h"

namespace kestrun {

enum class UiBackend { kText, kQt, kWin32 };

// The environment the choice depends on.
struct UiEnvironment {
  std::optional<std::string> kestrunUi;  // KESTRUN_UI, when set
  bool displaySet = false;  // DISPLAY or WAYLAND_DISPLAY set and not empty
  std::optional<std::string> qtModule;  // KESTRUN_QT_MODULE, when set
};

UiEnvironment ReadUiEnvironment();

struct UiChoice {
  UiBackend backend = UiBackend::kText;
  std::string note;  // "" or one line, without line feed, for the user
};

// The backend for `environment` in a build that holds the Qt backend or not,
// and the Win32 backend or not.
UiChoice ChooseUiBackend(const UiEnvironment& environment, bool qtBuiltIn,
                         bool win32BuiltIn = false);

// Makes the chosen backend's window; a note (and a Qt backend that cannot be
// loaded or cannot start) goes to `notes` as one line "APPNAME: NOTE". Never
// null: the text backend on standard error and standard input is the last
// resort.
std::unique_ptr<ProgressWindow> MakeProgressWindow(
    const UiEnvironment& environment, int& argc, char** argv,
    const WindowLook& look, std::ostream& notes);

// The Qt module's entry point, with C linkage under kQtModuleEntryName:
// the Qt window on a QApplication started with `argc` and `argv` (which
// outlive it), or null, having written nothing, when Qt cannot start here.
using QtModuleEntry = std::unique_ptr<ProgressWindow> (*)(
    int& argc, char** argv, const WindowLook& look);
inline constexpr char kQtModuleEntryName[] = "kestrun_make_qt_window";

// True when this build made the Qt module.
bool QtBackendBuiltIn();
// Where this build's module is for the running executable; "" when the
// build has no module or the executable's own path cannot be read.
std::string DefaultQtModulePath();

struct QtModule {
  QtModuleEntry entry = nullptr;  // null when the module could not be loaded
  std::string error;              // then the loader's reason, on one line
};
// Loads the module at `path` and finds its entry point.
QtModule LoadQtModule(const std::string& path);

// The Win32 backend (win32_window_win32.cpp): the executable's dialog
// template look.dialogId run with DialogBoxParamA. The worker sends
// PBM_SETRANGE32 and PBM_SETPOS to the bar look.barId itself and posts
// kWmDownloadDone to the dialog at the end. Enter does nothing. A template
// that cannot be opened makes Run return -1 after a note on `notes`, which
// must outlive the window. Null when this build has none (Linux) or the
// common controls cannot be registered.
inline constexpr unsigned kWmDownloadDone = 0x0400 + 1;  // WM_USER + 1
bool Win32BackendBuiltIn();
std::unique_ptr<ProgressWindow> MakeWin32Window(const WindowLook& look,
                                                std::ostream& notes);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_UI_BACKEND_H_
