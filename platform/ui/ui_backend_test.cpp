#include "platform/ui/ui_backend.h"

#include <sstream>

#include <gtest/gtest.h>

#include "platform/ui/qt_backend.h"

namespace kestrun {
namespace {

TEST(ChooseUiBackendTest, FollowsKestrunUiThenTheDisplay) {
  struct Case {
    std::optional<std::string> kestrunUi;
    bool display;
    bool qtBuiltIn;
    UiBackend backend;
    bool note;
  };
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
    UiChoice choice = ChooseUiBackend({c.kestrunUi, c.display}, c.qtBuiltIn);
    std::string label = c.kestrunUi.value_or("(unset)") +
                        (c.display ? " display" : " no display") +
                        (c.qtBuiltIn ? " qt" : " no qt");
    EXPECT_EQ(choice.backend, c.backend) << label;
    EXPECT_EQ(!choice.note.empty(), c.note) << label << ": " << choice.note;
    EXPECT_EQ(choice.note.find('\n'), std::string::npos) << label;
  }
}

TEST(MakeWindowSystemTest, QtAskedForInABuildWithoutItFallsBackToTextWithANote) {
  if (QtBackendBuiltIn()) GTEST_SKIP() << "this build holds the Qt backend";
  std::ostringstream notes;
  int argc = 1;
  char name[] = "kestrun";
  char* argv[] = {name, nullptr};
  std::unique_ptr<WindowSystem> system =
      MakeWindowSystem({std::string("qt"), true}, argc, argv, "kestrun", notes);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(notes.str(),
            "kestrun: KESTRUN_UI=qt, but this build has no Qt window backend; "
            "using the text backend\n");
}

TEST(MakeWindowSystemTest, TheTextBackendIsMadeWithoutANote) {
  std::ostringstream notes;
  int argc = 0;
  char* argv[] = {nullptr};
  EXPECT_NE(MakeWindowSystem({std::string("text"), true}, argc, argv,
                             "kestrun", notes),
            nullptr);
  EXPECT_EQ(notes.str(), "");
}

}  // namespace
}  // namespace kestrun
