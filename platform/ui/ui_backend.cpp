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

}  // namespace

UiEnvironment ReadUiEnvironment() {
  UiEnvironment environment;
  if (const char* ui = std::getenv("KESTRUN_UI")) environment.kestrunUi = ui;
  environment.displaySet =
      SetAndNotEmpty("DISPLAY") || SetAndNotEmpty("WAYLAND_DISPLAY");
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

std::unique_ptr<WindowSystem> MakeWindowSystem(
    const UiEnvironment& environment, int& argc, char** argv,
    const std::string& appName, std::ostream& notes) {
  UiChoice choice = ChooseUiBackend(environment, QtBackendBuiltIn());
  if (!choice.note.empty()) notes << appName << ": " << choice.note << '\n';
  if (choice.backend == UiBackend::kQt) {
    if (std::unique_ptr<WindowSystem> qt = MakeQtWindowSystem(argc, argv)) {
      return qt;
    }
    notes << appName
          << ": the Qt window backend cannot start; using the text backend\n";
  }
  return std::make_unique<TextWindowSystem>(StandardTerminal());
}

}  // namespace kestrun
