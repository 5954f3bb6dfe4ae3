// The choice of backend where it depends on Linux: the Qt module.
#include "platform/ui/ui_backend.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <typeinfo>

#include <gtest/gtest.h>

#include "platform/ui/text_window.h"
#include "platform/ui/ui_backend_testing.h"

namespace kestrun {
namespace {

using testing_ui::Look;
using testing_ui::IsTextWindow;

// A request for Qt that the build cannot meet must still yield a window, and the notes must hold
// exactly one line: the program's name, the reason and a newline.
TEST(MakeProgressWindowTest,
     QtAskedForInABuildWithoutItFallsBackToTextWithANote) {
  if (QtBackendBuiltIn()) GTEST_SKIP() << "this build holds the Qt backend";
  std::ostringstream notes;
  int argc = 1;
  char name[] = "kestrun";
  char* argv[] = {name, nullptr};
  std::unique_ptr<ProgressWindow> system = MakeProgressWindow(
      {std::string("qt"), true, std::nullopt}, argc, argv, Look(), notes);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(notes.str(),
            "kestrun: KESTRUN_UI=qt, but this build has no Qt window backend; "
            "using the text backend\n");
}

// Files that are not a Qt module, each for a reason of its own.
class NotAModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern is a writable array and is copied to
    // folder_ only after the call.
    char pattern[] = "/tmp/kestrun-module-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // test loads it.
    std::ofstream(folder_ + "/text.so") << "not a shared object\n";
    // A shared object this process holds anyway, which has no entry point.
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&std::puts), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    libc_ = info.dli_fname;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  struct Module {
    std::string path;
    std::string reason;  // a part of what the loader says
  };
  // The first two fail in dlopen: one file does not exist, the other exists but is no shared
  // object, and the loader's message names it. The C library does open, so it gets as far as dlsym
  // and fails there, with a message that names the missing symbol.
  std::vector<Module> Modules() const {
    return {{folder_ + "/absent.so", "No such file or directory"},
            {folder_ + "/text.so", "text.so"},
            {libc_, kQtModuleEntryName}};
  }

  std::string folder_;
  std::string libc_;
};

TEST_F(NotAModule, LoadingItGivesNoEntryPointAndTheLoadersReason) {
  for (const Module& m : Modules()) {
    QtModule module = LoadQtModule(m.path);
    EXPECT_EQ(module.entry, nullptr) << m.path;
    EXPECT_NE(module.error.find(m.reason), std::string::npos)
        << m.path << ": " << module.error;
  }
  // An empty path is refused before dlopen, with an error that does not come from the loader.
  EXPECT_EQ(LoadQtModule("").entry, nullptr);
  EXPECT_NE(LoadQtModule("").error, "");
}

TEST_F(NotAModule, QtChosenFallsBackToTextAsInABuildWithoutQtAndSaysWhy) {
  const std::string noQt =
      "kestrun: KESTRUN_UI=qt, but this build has no Qt window backend; "
      "using the text backend\n";
  const std::string note =
      "kestrun: note: the Qt window module cannot be loaded: ";
  int argc = 1;
  char name[] = "kestrun";
  char* argv[] = {name, nullptr};
  for (const Module& m : Modules()) {
    // Unasked, the display alone leads to Qt, so a failed load leaves just the loader's note;
    // asked, the line that a build without Qt prints comes first.
    for (bool asked : {true, false}) {
      SCOPED_TRACE(m.path + (asked ? " KESTRUN_UI=qt" : " by the display"));
      UiEnvironment environment;
      if (asked) environment.kestrunUi = "qt";
      environment.displaySet = true;
      environment.qtModule = m.path;
      std::ostringstream notes;
      std::unique_ptr<ProgressWindow> system =
          MakeProgressWindow(environment, argc, argv, Look(), notes);
      EXPECT_TRUE(IsTextWindow(system.get()));
      std::string expected = asked ? noQt : "";
      if (!QtBackendBuiltIn()) {
        // Nothing to load: the module's path is not even looked at.
        EXPECT_EQ(notes.str(), expected);
        continue;
      }
      // Fatal, because the substr below throws when the notes are shorter than this prefix.
      ASSERT_EQ(notes.str().substr(0, expected.size() + note.size()),
                expected + note);
      std::string reason = notes.str().substr(expected.size() + note.size());
      EXPECT_NE(reason.find(m.reason), std::string::npos) << reason;
      // The first newline must also be the last character: for "abc\n" both sides are 3.
      EXPECT_EQ(reason.find('\n'), reason.size() - 1) << "one line: " << reason;
    }
  }
}

TEST_F(NotAModule, TheTextBackendChosenNeverLooksForTheModule) {
  // Were the module loaded, its failure would be told.
  int argc = 1;
  char name[] = "kestrun";
  char* argv[] = {name, nullptr};
  // Three ways to the text backend: by name despite a display, by having no display, and by an
  // unknown value with no display.
  const UiEnvironment environments[] = {
      {std::string("text"), true, folder_ + "/text.so"},
      {std::nullopt, false, folder_ + "/text.so"},
      {std::string("gtk"), false, folder_ + "/absent.so"},
  };
  for (const UiEnvironment& environment : environments) {
    std::ostringstream notes;
    std::unique_ptr<ProgressWindow> system =
        MakeProgressWindow(environment, argc, argv, Look(), notes);
    EXPECT_TRUE(IsTextWindow(system.get()));
    // Just the loader's note is ruled out, since the unknown value draws a complaint of its own.
    EXPECT_EQ(notes.str().find("note:"), std::string::npos) << notes.str();
  }
}

TEST(DefaultQtModulePathTest, FindsThisBuildsModuleFromTheBuildTree) {
  std::string path = DefaultQtModulePath();
  if (!QtBackendBuiltIn()) {
    EXPECT_EQ(path, "");
    return;
  }
  // The tests run from the programs' folder of the build tree, which keeps
  // the installed way to the module.
  EXPECT_EQ(std::filesystem::path(path).parent_path().filename(), "kestrun")
      << path;
  // Really loads the module, which stays in the process afterwards because LoadQtModule keeps the
  // handle open.
  QtModule module = LoadQtModule(path);
  EXPECT_NE(module.entry, nullptr) << path << ": " << module.error;
}

}  // namespace
}  // namespace kestrun
