// The application object, the dialog and the worker together, run against a
// configuration made from text, the emulated card and a window system that
// records; the window system's modal loop is the real one.
#include "app/kestrun_app.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/exit_status.h"
#include "app/kestrun_dlg.h"
#include "app/kestrun_resources.h"
#include "card/card_rig.h"
#include "card/mpu_port.h"
#include "platform/recording_reporter.h"
#include "platform/registry_store.h"
#include "platform/registry_test_text.h"
#include "platform/ui/recording_window_system.h"
#include "platform/ui/win_thread.h"

namespace kestrun {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";
constexpr char kDevices[] =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters\\Device0\\Devices]\n\"Korel40-0\"=\"\"\n\n";
constexpr char kRom[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"ROM\"\n";

RegistryStore Store(const std::string& text) {
  RegistryFault fault;
  RegistryStore store = RegistryStore::Parse(text, &fault);
  EXPECT_EQ(fault.text, "");
  return store;
}

// A bank loader that moves the bar the way the bank load does.
BankLoadResult LoaderThatMovesTheBar(std::FILE*, ProgressControl* progress,
                                     CardConnection&, ErrorReporter&) {
  progress->SetRange(0, 3);
  for (int block = 1; block <= 3; ++block) progress->SetPos(block);
  return BankLoadResult::kLoaded;
}

class KestrunAppTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(AfxTermThreads()); }

  // The posted messages addressed to `window`.
  std::vector<RecordingWindowSystem::Posted> PostedTo(const Window* window) {
    std::vector<RecordingWindowSystem::Posted> found;
    for (const auto& posted : system_.posted()) {
      if (posted.target == window) found.push_back(posted);
    }
    return found;
  }

  RecordingWindowSystem system_;
  ScopedWindowSystem scoped_{&system_};
  CardRig rig_;
};

TEST_F(KestrunAppTest, AMissingDriverKeyEndsAtOnceWithoutWindowOrMessage) {
  RegistryStore store = Store(std::string(kHeader) + kRom);
  CKestrunApp app({&store, &rig_.device, nullptr, nullptr});
  EXPECT_EQ(app.InitInstance(), FALSE);
  EXPECT_EQ(app.ExitInstance(), kExitDriverMissing);
  EXPECT_EQ(system_.modalRuns(), 0);
  EXPECT_THAT(system_.boxes(), IsEmpty());
  EXPECT_THAT(rig_.device.opens, IsEmpty());
}

TEST_F(KestrunAppTest, TheDriverKeyIsFoundWhateverTheCaseOfItsName) {
  RegistryStore store =
      Store(std::string(kHeader) +
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\"
            "Services\\KOREL40\\Parameters\\Device0\\Devices]\n"
            "\"Korel40-0\"=\"\"\n" +
            kRom);
  CKestrunApp app({&store, &rig_.device, nullptr, nullptr});
  EXPECT_EQ(app.InitInstance(), FALSE);
  EXPECT_EQ(app.ExitInstance(), kExitDownloaded);
  EXPECT_EQ(system_.modalRuns(), 1);
}

TEST_F(KestrunAppTest, ARomDownloadRunsTheDialogUntilTheWorkersSingleNotice) {
  RegistryStore store = Store(std::string(kHeader) + kDevices + kRom);
  CKestrunApp app({&store, &rig_.device, nullptr, nullptr});
  app.m_strAppName = "kestrun";
  EXPECT_EQ(app.InitInstance(), FALSE);
  EXPECT_EQ(app.ExitInstance(), kExitDownloaded);
  EXPECT_EQ(app.m_pMainWnd, nullptr);  // the dialog is gone

  DialogTemplate shown = system_.lastResource();
  EXPECT_EQ(shown.id, IDD_KESTRUN_DIALOG);
  EXPECT_EQ(shown.caption, "Kestrun");
  EXPECT_EQ(shown.FirstStaticText(), "Downloading Bank in Ram");

  std::vector<RecordingWindowSystem::Posted> posted = system_.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, WM_DOWNLOAD_DONE);
  EXPECT_EQ(posted[0].wParam, 0u);
  EXPECT_EQ(posted[0].lParam, 0);
  EXPECT_TRUE(posted[0].queued);
  EXPECT_THAT(system_.boxes(), IsEmpty());
  EXPECT_THAT(system_.progress(), IsEmpty());  // ROM moves no bar
  EXPECT_EQ(rig_.device.closes, 1u);
  EXPECT_EQ(rig_.card.driverMode(), 1u);
}

TEST_F(KestrunAppTest, AFailureIsOneMessageBoxOwnedByTheDialogThenTheNotice) {
  RegistryStore store = Store(std::string(kHeader) + kDevices);
  CKestrunApp app({&store, &rig_.device, nullptr, nullptr});
  app.m_strAppName = "kestrun";
  EXPECT_EQ(app.InitInstance(), FALSE);
  EXPECT_EQ(app.ExitInstance(), kExitDownloadFailed);

  std::vector<RecordingWindowSystem::Box> boxes = system_.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Error in reading Registry\nCan't open "
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex key");
  EXPECT_EQ(boxes[0].caption, "kestrun");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_NE(boxes[0].owner, nullptr);  // the dialog, open at the time
  ASSERT_EQ(system_.posted().size(), 1u);
  EXPECT_EQ(system_.posted()[0].target, boxes[0].owner);
  EXPECT_EQ(system_.posted()[0].message, WM_DOWNLOAD_DONE);
  EXPECT_THAT(rig_.device.opens, IsEmpty());
}

TEST_F(KestrunAppTest, TheWorkerMovesTheDialogsOwnBar) {
  std::string path = ::testing::TempDir() + "kestrun_app_test.bnk";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  RegistryStore store = Store(
      std::string(kHeader) + kDevices +
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=" +
      fixtures::RegString(path) + "\n");
  RecordingErrorReporter errors;
  CKestrunDlg dlg(nullptr,
                  {&store, &rig_.device, &errors, &LoaderThatMovesTheBar});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  ASSERT_NE(dlg.m_pWorker, nullptr);
  int exitCode = -1;
  ASSERT_TRUE(dlg.m_pWorker->WaitForExit(&exitCode));
  EXPECT_EQ(exitCode, kExitDownloaded);
  EXPECT_THAT(errors.messages, IsEmpty());

  std::vector<RecordingWindowSystem::Progress> shown = system_.progress();
  ASSERT_EQ(shown.size(), 4u);
  for (const auto& update : shown) {
    EXPECT_EQ(update.dialog, &dlg);
    EXPECT_EQ(update.controlId, IDC_PROGRESS1);
  }
  EXPECT_EQ(shown[0].state, (ProgressState{0, 3, 0}));
  EXPECT_EQ(shown[3].state, (ProgressState{0, 3, 3}));
  EXPECT_EQ(dlg.m_progress.GetState(), (ProgressState{0, 3, 3}));
  // The notice came after the last progress update, once.
  EXPECT_EQ(PostedTo(&dlg).size(), 1u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace kestrun
