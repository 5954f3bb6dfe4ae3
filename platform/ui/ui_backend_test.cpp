/*
 * Checks how KESTRUN_UI, the display and the backends a build holds decide which backend is used
 * and what the user is told. ChooseUiBackend takes what the build holds as arguments, so its
 * tables cover Linux and Windows outcomes on either system. One test goes on to
 * MakeProgressWindow, asking for the text backend by name so that the result does not depend on
 * the build.
 */
#include "platform/ui/ui_backend.h"

#include <sstream>

#include <gtest/gtest.h>

#include "platform/ui/text_window.h"
#include "platform/ui/ui_backend_testing.h"

namespace kestrun {
namespace {

using testing_ui::Look;

TEST(ChooseUiBackendTest, FollowsKestrunUiThenTheDisplay) {
  struct Case {
    std::optional<std::string> kestrunUi;
    bool display;
    bool qtBuiltIn;
    UiBackend backend;
    bool note;
  };
  // An empty value counts as unset. An unknown one also leaves the choice to the display but adds
  // a note, and the match is case-sensitive: "TEXT" without a display ends at text as an unknown
  // value, hence its note. "qt" holds even without a display.
  const Case cases[] = {
      {"text", true, true, UiBackend::kText, false},
      {"text", false, false, UiBackend::kText, false},
      {"qt", false, true, UiBackend::kQt, false},
      {"qt", true, false, UiBackend::kText, true},
      {std::nullopt, true, true, UiBackend::kQt, false},
      {std::nullopt, false, true, UiBackend::kText, false},
      {std::nullopt, true, false, UiBackend::kText, false},
      {"", true, true, UiBackend::kQt, false},
      {"", false, true, UiBackend::kText, false},
      {"gtk", true, true, UiBackend::kQt, true},
      {"gtk", false, true, UiBackend::kText, true},
      {"TEXT", false, true, UiBackend::kText, true},
  };
  for (const Case& c : cases) {
    UiChoice choice =
        ChooseUiBackend({c.kestrunUi, c.display, std::nullopt}, c.qtBuiltIn);
    std::string label = c.kestrunUi.value_or("(unset)") +
                        (c.display ? " display" : " no display") +
                        (c.qtBuiltIn ? " qt" : " no qt");
    EXPECT_EQ(choice.backend, c.backend) << label;
    EXPECT_EQ(!choice.note.empty(), c.note) << label << ": " << choice.note;
    // The note carries no newline of its own; MakeProgressWindow's output ends the line.
    EXPECT_EQ(choice.note.find('\n'), std::string::npos) << label;
  }
}

TEST(MakeProgressWindowTest, TheTextBackendIsMadeWithoutANote) {
  std::ostringstream notes;
  int argc = 0;
  char* argv[] = {nullptr};
  EXPECT_NE(MakeProgressWindow({std::string("text"), true, std::nullopt}, argc,
                             argv, Look(), notes),
            nullptr);
  EXPECT_EQ(notes.str(), "");
}

TEST(ChooseUiBackendTest, OnWindowsWin32UnlessTextIsAskedFor) {
  struct Case {
    std::optional<std::string> kestrunUi;
    UiBackend backend;
    const char* note;
  };
  const Case cases[] = {
      {std::nullopt, UiBackend::kWin32, ""},
      {"", UiBackend::kWin32, ""},
      {"win32", UiBackend::kWin32, ""},
      {"text", UiBackend::kText, ""},
      {"qt", UiBackend::kWin32,
       "KESTRUN_UI=qt, but this build has no Qt window backend; using the "
       "Win32 backend"},
      {"gtk", UiBackend::kWin32,
       "KESTRUN_UI=gtk is neither win32 nor text; using the Win32 backend"},
  };
  for (const Case& c : cases) {
    // The display must make no difference once the build holds Win32.
    for (bool display : {true, false}) {
      UiChoice choice =
          ChooseUiBackend({c.kestrunUi, display, std::nullopt}, false, true);
      std::string label = c.kestrunUi.value_or("(unset)");
      EXPECT_EQ(choice.backend, c.backend) << label;
      EXPECT_EQ(choice.note, c.note) << label;
    }
  }
}

}  // namespace
}  // namespace kestrun
