// The choice of backend on Windows: the Win32 backend unless the text one is
// asked for.
#include "platform/ui/ui_backend.h"

#include <sstream>

#include <gtest/gtest.h>

#include "platform/ui/qt_backend.h"
#include "platform/ui/text_window_system.h"
#include "platform/ui/win32_window_system.h"

namespace kestrun {
namespace {

TEST(MakeWindowSystemTest, OnWindowsTheWin32BackendIsMadeUnlessTextIsAsked) {
  // Without the Win32 backend the expectations below would not apply, so the test stops here.
  ASSERT_TRUE(Win32BackendBuiltIn());
  EXPECT_FALSE(QtBackendBuiltIn());
  struct Case {
    std::optional<std::string> kestrunUi;
    bool text;
    const char* notes;
  };
  const Case cases[] = {
      {std::nullopt, false, ""},
      {"text", true, ""},
      {"qt", false,
       "kestrun: KESTRUN_UI=qt, but this build has no Qt window backend; "
       "using the Win32 backend\n"},
  };
  int argc = 1;
  char name[] = "kestrun";
  char* argv[] = {name, nullptr};
  for (const Case& c : cases) {
    std::ostringstream notes;
    std::unique_ptr<WindowSystem> system = MakeWindowSystem(
        {c.kestrunUi, false, std::nullopt}, argc, argv, "kestrun", notes);
    // A null result must stop the test: the dynamic_cast below would also give null and pass for a
    // backend that is not text.
    ASSERT_NE(system, nullptr);
    // The Win32 class is private to its source file, so the test can only tell whether the result
    // is the text backend.
    EXPECT_EQ(dynamic_cast<TextWindowSystem*>(system.get()) != nullptr, c.text)
        << c.kestrunUi.value_or("(unset)");
    EXPECT_EQ(notes.str(), c.notes);
  }
}

TEST(QtModuleTest, WindowsHasNoModuleToLoad) {
  EXPECT_EQ(DefaultQtModulePath(), "");
  // Loading must fail with a reason even when a file name is given.
  QtModule module = LoadQtModule("kestrun_ui_qt.dll");
  EXPECT_EQ(module.entry, nullptr);
  EXPECT_NE(module.error, "");
}

}  // namespace
}  // namespace kestrun
