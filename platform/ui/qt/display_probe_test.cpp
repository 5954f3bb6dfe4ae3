/*
 * Checks the Qt start-up probe, the module's entry point and the choice of backend against
 * platforms that can and cannot start. The tests steer Qt through environment variables, held by
 * ScopedEnvironment objects that put the old values back when they go out of scope. A display
 * number with neither socket nor lock stands for an X server out of reach.
 */
#include "platform/ui/qt/qt_window.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <sstream>
#include <typeinfo>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/qt/qt_test_support.h"
#include "platform/ui/text_window.h"
#include "platform/ui/ui_backend_testing.h"
#include "platform/ui/ui_backend.h"

namespace kestrun {
namespace {

using testing_ui::Look;
using testing_ui::IsTextWindow;

bool Exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

// An X display that no server answers: no socket and no lock for it.
std::string UnservedDisplay() {
  // If 4711 has a lock but no socket, it is passed over and 4712 is tried next.
  for (int number = 4711;; ++number) {
    std::string n = std::to_string(number);
    if (!Exists("/tmp/.X11-unix/X" + n) && !Exists("/tmp/.X" + n + "-lock")) {
      return ":" + n;
    }
  }
}

TEST(QtPlatformStartsTest, TellsWhetherQtCanStartItsPlatform) {
  struct Case {
    std::string platform;
    bool starts;
  };
  const Case cases[] = {
      {"offscreen", true},
      {"minimal", true},
      {"no-such-platform", false},
      {"xcb", false},  // with a display no server answers
  };
  // With no display to reach, only the platforms that need none can start.
  ScopedEnvironment display("DISPLAY", UnservedDisplay());
  ScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
  for (const Case& c : cases) {
    ScopedEnvironment platform("QT_QPA_PLATFORM", c.platform);
    // The probe forks for each case, so a platform that makes Qt abort ends the child and the loop
    // goes on.
    EXPECT_EQ(QtPlatformStarts(TestArgc(), TestArgv()), c.starts) << c.platform;
  }
}

TEST(MakeQtWindowTest, NoDisplayGivesNoBackendAndTheProcessLivesOn) {
  ScopedEnvironment display("DISPLAY", UnservedDisplay());
  ScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnvironment platform("QT_QPA_PLATFORM", "xcb");
  ASSERT_TRUE(QtBackendBuiltIn());
  QtModule module = LoadQtModule(DefaultQtModulePath());
  ASSERT_NE(module.entry, nullptr) << module.error;
  EXPECT_EQ(module.entry(TestArgc(), TestArgv(), Look()), nullptr);

  // The start-up falls back to the text backend, with one line of note.
  std::ostringstream notes;
  std::unique_ptr<ProgressWindow> system =
      MakeProgressWindow({std::string("qt"), true, std::nullopt}, TestArgc(),
                       TestArgv(), Look(), notes);
  EXPECT_TRUE(IsTextWindow(system.get()));
  EXPECT_EQ(notes.str(),
            "kestrun: the Qt window backend cannot start; using the text "
            "backend\n");
}

TEST(MakeQtWindowTest, AReachablePlatformGivesTheQtBackend) {
  ScopedEnvironment platform("QT_QPA_PLATFORM", "offscreen");
  std::ostringstream notes;
  // With nullopt where the test above passes "qt", the Qt backend still comes up and no note is
  // written.
  std::unique_ptr<ProgressWindow> system =
      MakeProgressWindow({std::nullopt, true, std::nullopt}, TestArgc(),
                       TestArgv(), Look(), notes);
  EXPECT_FALSE(IsTextWindow(system.get()));
  EXPECT_NE(system, nullptr);
  EXPECT_EQ(notes.str(), "");
}

}  // namespace
}  // namespace kestrun
