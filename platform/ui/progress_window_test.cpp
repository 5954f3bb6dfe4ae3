#include "platform/ui/win_app.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/ui/recording_window_system.h"
#include "platform/ui/win_thread.h"
#include "platform/ui/wnd.h"

namespace kestrun {
namespace {

TEST(ExecutableBaseNameTest, DropsTheFoldersAndTheExtension) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"/usr/local/bin/kestrun", "kestrun"},
      {"kestrun", "kestrun"},
      {"C:/Program Files/Kestrun/Kestrun.exe", "Kestrun"},
      {"C:\\Program Files\\Kestrun\\kestrun.exe", "kestrun"},
      {"Z:\\work\\build-windows\\bin/kestrun.exe", "kestrun"},
      {"/opt/kestrun.v2/kestrun", "kestrun"},
      {"./kestrun.tar.gz", "kestrun.tar"},
      {"/bin/.hidden", ".hidden"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExecutableBaseName(c.path), c.name) << c.path;
  }
}

// A window that exists while the test's modal loop does not matter: it only
// has to be a main window with a window.
class OwnerWindow : public CWnd {
 public:
  void Make(WindowSystem* system) { AttachWindow(system, nullptr, 0); }
};

TEST(AfxMessageBoxTest, CaptionIsTheAppNameAndTheOwnerTheThreadsMainWindow) {
  RecordingWindowSystem system;
  ScopedWindowSystem scoped(&system);
  CWinApp app("kestrun");
  OwnerWindow owner;
  owner.Make(&system);
  app.m_pMainWnd = &owner;

  EXPECT_EQ(AfxMessageBox("Unable to open the device\n",
                          MB_OK | MB_ICONEXCLAMATION),
            IDOK);
  std::vector<RecordingWindowSystem::Box> boxes = system.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unable to open the device\n");
  EXPECT_EQ(boxes[0].caption, "kestrun");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(boxes[0].owner, &owner);
}

TEST(AfxMessageBoxTest, AWindowThatIsGoneOwnsNoBox) {
  RecordingWindowSystem system;
  ScopedWindowSystem scoped(&system);
  CWinApp app("kestrun");
  OwnerWindow gone;  // never made
  app.m_pMainWnd = &gone;
  AfxMessageBox("text", MB_OK);
  ASSERT_EQ(system.boxes().size(), 1u);
  EXPECT_EQ(system.boxes()[0].owner, nullptr);
}

TEST(AfxMessageBoxTest, WithoutAnAppNameTheCaptionIsTheExecutablesName) {
  RecordingWindowSystem system;
  ScopedWindowSystem scoped(&system);
  AfxMessageBox("text", MB_OK);
  ASSERT_EQ(system.boxes().size(), 1u);
  EXPECT_EQ(system.boxes()[0].caption, "ui_tests");
}

TEST(AfxMessageBoxTest,
     WithoutAWindowSystemTheTextGoesToStandardErrorAsTheTextBackendWritesIt) {
  ScopedWindowSystem none(nullptr);
  CWinApp app("kestrun");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(AfxMessageBox("Failed to close device\n", MB_OK), IDOK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kestrun: Failed to close device\n");
}

}  // namespace
}  // namespace kestrun
