#include "platform/ui/ui_backend.h"

#include <cstdlib>
#include <ostream>

#include "platform/ui/qt_backend.h"
#include "platform/ui/text_window_system.h"

namespace kestrun {
namespace {

bool SetAndNotEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// `text` with its line breaks turned into spaces.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

UiEnvironment ReadUiEnvironment() {
  UiEnvironment environment;
  if (const char* ui = std::getenv("KESTRUN_UI")) environment.kestrunUi = ui;
  if (const char* module = std::getenv("KESTRUN_QT_MODULE")) {
    environment.qtModule = module;
  }
  environment.displaySet = SetAndNotEmpty("DISPLAY") ||
                           SetAndNotEmpty("WAYLAND_DISPLAY");
  return environment;
}

UiChoice ChooseUiBackend(const UiEnvironment& environment, bool qtBuiltIn) {
  UiChoice choice;
  std::string asked = environment.kestrunUi.value_or("");
  if (asked == "text") return choice;
  if (asked == "qt") {
    if (qtBuiltIn) {
      choice.backend = UiBackend::kQt;
    } else {
      choice.note =
          "KESTRUN_UI=qt, but this build has no Qt window backend; using the "
          "text backend";
    }
    return choice;
  }
  if (!asked.empty()) {
    choice.note = "KESTRUN_UI=" + asked +
                  " is neither qt nor text; choosing by the display";
  }
  if (environment.displaySet && qtBuiltIn) choice.backend = UiBackend::kQt;
  return choice;
}

std::unique_ptr<WindowSystem> MakeWindowSystem(const UiEnvironment& environment,
                                               int& argc, char** argv,
                                               const std::string& appName,
                                               std::ostream& notes) {
  UiChoice choice = ChooseUiBackend(environment, QtBackendBuiltIn());
  // Qt is loaded only now that it is chosen; a module that does not load
  // leaves the choice of a build without it.
  QtModule module;
  std::string loadFailure;
  if (choice.backend == UiBackend::kQt) {
    module = LoadQtModule(environment.qtModule.value_or("").empty()
                              ? DefaultQtModulePath()
                              : *environment.qtModule);
    if (module.entry == nullptr) {
      choice = ChooseUiBackend(environment, false);
      loadFailure = module.error;
    }
  }
  if (!choice.note.empty()) notes << appName << ": " << choice.note << '\n';
  if (!loadFailure.empty()) {
    notes << appName << ": note: the Qt window module cannot be loaded: "
          << OneLine(loadFailure) << '\n';
  }
  if (choice.backend == UiBackend::kQt) {
    if (std::unique_ptr<WindowSystem> qt = module.entry(argc, argv)) {
      return qt;
    }
    notes << appName
          << ": the Qt window backend cannot start; using the text backend\n";
  }
  return std::make_unique<TextWindowSystem>(StandardTerminal());
}

}  // namespace kestrun
