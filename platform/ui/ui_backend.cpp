/*
 * Chooses the progress window's backend from the environment and builds it, stepping down when a
 * choice cannot be used. ReadUiEnvironment takes a snapshot of the variables, ChooseUiBackend
 * decides from that snapshot without loading anything, and MakeProgressWindow loads the Qt module,
 * chooses again if that fails, prints the notes and ends at the text window.
 */
#include "platform/ui/ui_backend.h"

#include <cstdlib>
#include <ostream>

#include "platform/ui/text_window.h"

namespace kestrun {
namespace {

bool SetAndNotEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// `text` with its line breaks turned into spaces.
std::string OneLine(std::string text) {
  // The result goes into a note that must stay on one line; a CR LF pair becomes two spaces.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

UiEnvironment ReadUiEnvironment() {
  UiEnvironment environment;
  // getenv returns null for an unset variable, which leaves the optional empty; a variable set to
  // nothing is stored as an empty string.
  if (const char* ui = std::getenv("KESTRUN_UI")) environment.kestrunUi = ui;
  if (const char* module = std::getenv("KESTRUN_QT_MODULE")) {
    environment.qtModule = module;
  }
  environment.displaySet = SetAndNotEmpty("DISPLAY") ||
                           SetAndNotEmpty("WAYLAND_DISPLAY");
  return environment;
}

UiChoice ChooseUiBackend(const UiEnvironment& environment, bool qtBuiltIn,
                         bool win32BuiltIn) {
  const std::string asked = environment.kestrunUi.value_or("");
  UiChoice choice;
  if (asked == "text") return choice;
  // Set before the checks below so that both later returns for a Win32 build carry it.
  if (win32BuiltIn) choice.backend = UiBackend::kWin32;
  if (asked == "qt" && (win32BuiltIn || !qtBuiltIn)) {
    choice.note = std::string(
                      "KESTRUN_UI=qt, but this build has no Qt window "
                      "backend; using the ") +
                  (win32BuiltIn ? "Win32" : "text") + " backend";
    return choice;
  }
  if (win32BuiltIn) {
    if (!asked.empty() && asked != "win32") {
      choice.note = "KESTRUN_UI=" + asked +
                    " is neither win32 nor text; using the Win32 backend";
    }
    return choice;
  }
  if (asked == "qt") {
    choice.backend = UiBackend::kQt;
    return choice;
  }
  // Reached without a Win32 backend, so even "win32" counts as an unknown value here: it gets the
  // note and the display decides.
  if (!asked.empty()) {
    choice.note = "KESTRUN_UI=" + asked +
                  " is neither qt nor text; choosing by the display";
  }
  if (environment.displaySet && qtBuiltIn) choice.backend = UiBackend::kQt;
  return choice;
}

std::unique_ptr<ProgressWindow> MakeProgressWindow(
    const UiEnvironment& environment, int& argc, char** argv,
    const WindowLook& look, std::ostream& notes) {
  const std::string& appName = look.appName;
  UiChoice choice = ChooseUiBackend(environment, QtBackendBuiltIn(),
                                    Win32BackendBuiltIn());
  // Qt is loaded only now that it is chosen; a module that does not load
  // leaves the choice of a build without it.
  QtModule module;
  std::string loadFailure;
  if (choice.backend == UiBackend::kQt) {
    module = LoadQtModule(environment.qtModule.value_or("").empty()
                              ? DefaultQtModulePath()
                              : *environment.qtModule);
    if (module.entry == nullptr) {
      // Passing false for qtBuiltIn rules out kQt, so module.entry is called below only when it
      // was found. An explicit "qt" now also earns a note; a Qt picked by the display turns to
      // text with just the load failure.
      choice = ChooseUiBackend(environment, false, Win32BackendBuiltIn());
      loadFailure = module.error;
    }
  }
  if (!choice.note.empty()) notes << appName << ": " << choice.note << '\n';
  if (!loadFailure.empty()) {
    notes << appName << ": note: the Qt window module cannot be loaded: "
          << OneLine(loadFailure) << '\n';
  }
  if (choice.backend != UiBackend::kText) {
    const bool qt = choice.backend == UiBackend::kQt;
    if (auto window = qt ? module.entry(argc, argv, look)
                         : MakeWin32Window(look, notes)) {
      return window;
    }
    notes << appName << ": the " << (qt ? "Qt" : "Win32")
          << " window backend cannot start; using the text backend\n";
  }
  return MakeTextWindow(look, StandardTerminal());
}

}  // namespace kestrun
