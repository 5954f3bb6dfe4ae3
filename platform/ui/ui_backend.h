// The choice of the progress window's backend at start. On Linux:
//   KESTRUN_UI=qt    the Qt Widgets backend;
//   KESTRUN_UI=text  the text backend;
//   unset or empty   Qt when DISPLAY or WAYLAND_DISPLAY is set (and not
//                    empty) and this build holds the Qt backend, else text.
// Qt asked for but not built in, or unable to start, falls back to the text
// backend with a one-line note on standard error; so does an unknown value,
// after which the choice is made as if KESTRUN_UI were unset.
//
// On Windows (a build that holds the Win32 backend, win32_window.h):
//   KESTRUN_UI=text  the text backend (its standard streams are those of
//                    the console or pipes the program was started with);
//   anything else    the Win32 backend; a value other than win32 or empty is
//                    told in a one-line note ("KESTRUN_UI=qt, but this build
//                    has no Qt window backend; using the Win32 backend", or
//                    "KESTRUN_UI=VALUE is neither win32 nor text; using the
//                    Win32 backend").
// A Win32 backend that cannot start falls back to the text backend with the
// note "the Win32 window backend cannot start; using the text backend".
//
// The Qt backend is a module (qt_backend.h), loaded only once Qt is chosen.
// A module that is not there or cannot be loaded counts as a build without
// it, plus one line "APPNAME: note: the Qt window module cannot be loaded:
// REASON". KESTRUN_QT_MODULE, when set and not empty, names the module's
// file in place of the one beside the program.
//
// Thread rules: main thread, before any window exists.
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

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_UI_BACKEND_H_
