// The choice of backend on Windows: the Win32 backend unless the text one is
// asked for.
#include "platform/ui/ui_backend.h"

#include <sstream>
#include <typeinfo>

#include <gtest/gtest.h>

#include "platform/ui/text_window.h"
#include "platform/ui/ui_backend_testing.h"
#include "platform/ui/ui_backend.h"

namespace kestrun {
namespace {

using testing_ui::Look;
using testing_ui::IsTextWindow;

// Here the window is really made, though not run, so the window's type and the finished line on
// the notes stream are checked, with its program name and newline.
TEST(MakeProgressWindowTest, OnWindowsTheWin32BackendIsMadeUnlessTextIsAsked) {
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
    std::unique_ptr<ProgressWindow> system = MakeProgressWindow(
        {c.kestrunUi, false, std::nullopt}, argc, argv, Look(), notes);
    // Fatal, because IsTextWindow gives false for null, and a window that was not made would pass
    // for a Win32 one in the cases that expect no text window.
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(IsTextWindow(system.get()), c.text)
        << c.kestrunUi.value_or("(unset)");
    EXPECT_EQ(notes.str(), c.notes);
  }
}

TEST(QtModuleTest, WindowsHasNoModuleToLoad) {
  EXPECT_EQ(DefaultQtModulePath(), "");
  // The Windows LoadQtModule ignores its path, so the name need not be that of a real file.
  QtModule module = LoadQtModule("kestrun_ui_qt.dll");
  EXPECT_EQ(module.entry, nullptr);
  EXPECT_NE(module.error, "");
}

}  // namespace
}  // namespace kestrun
