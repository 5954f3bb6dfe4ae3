/*
 * Runs CDialog through whole modal sessions against a recording window system, with no real
 * windows. NoticeDialog starts a worker thread once its controls are bound; the worker runs the
 * test's script, which posts the message that ends the dialog, and the test then checks the
 * counters and bindings left behind. A script that runs must post such a message, or DoModal would
 * not return.
 */
#include "platform/ui/dialog.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/ui/progress_ctrl.h"
#include "platform/ui/recording_window_system.h"
#include "platform/ui/win_app.h"

namespace kestrun {
namespace {

constexpr UINT kDone = WM_USER + 1;  // the same number as PBM_SETRANGE

// Static because CDialog keeps only a reference to its resource, which has to outlive each dialog
// made from it.
const DialogTemplate& Resource() {
  static const DialogTemplate resource = [] {
    DialogTemplate r;
    r.id = 102;
    r.caption = "Test";
    r.controls.push_back({IDCANCEL, ControlKind::kPushButton, "Annuler", 0, 0,
                          1, 1, false, false});
    r.controls.push_back({1000, ControlKind::kProgressBar, "", 0, 0, 10, 2});
    return r;
  }();
  return resource;
}

// A dialog like the loader's: a bar bound by the data exchange, a worker
// started in OnInitDialog that runs a script and posts `kDone`, and a
// message map entry that closes the dialog on it.
class NoticeDialog : public CDialog {
 public:
  explicit NoticeDialog(std::function<void(NoticeDialog&)> script)
      : CDialog(Resource()), script_(std::move(script)) {}
  // The script works on this object, so the worker must finish before the members go; destroying a
  // std::thread that is still joinable would also end the program.
  ~NoticeDialog() override {
    if (worker_.joinable()) worker_.join();
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    ++inits;
    // Started after the base class has bound the controls, so the script can use m_progress at
    // once.
    worker_ = std::thread([this] { script_(*this); });
    return TRUE;
  }
  LRESULT OnDone(WPARAM, LPARAM) {
    ++notices;
    // OnOK saves first, so the data exchange runs a second time here and meets a bar that is
    // already bound.
    OnOK();
    return 0;
  }
  void OnCancel() override {
    ++cancels;
    CDialog::OnCancel();
  }

  CProgressCtrl m_progress;
  CWnd m_missing;
  int inits = 0, notices = 0, cancels = 0;
  // Starts as true, so that false afterwards proves the exchange ran and the binding was refused.
  bool missingBound = true;

 protected:
  const MessageMap* GetMessageMap() const override {
    // Static, since the caller gets a pointer to the map, which in turn points to the entries.
    static const MessageMapEntry entries[] = {
        {kDone, &MessageHandler<NoticeDialog, &NoticeDialog::OnDone>},
    };
    static const MessageMap map{nullptr, entries, 1};
    return &map;
  }
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, 1000, m_progress);
    // Resource() has no control 1234.
    missingBound = DDX_Control(pDX, 1234, m_missing);
  }

 private:
  std::function<void(NoticeDialog&)> script_;
  std::thread worker_;
};

TEST(CDialogTest, TheDoneNoticeClosesTheDialogOnce) {
  RecordingWindowSystem system;
  ScopedWindowSystem scoped(&system);
  BOOL secondPost = TRUE;
  NoticeDialog dialog([&](NoticeDialog& d) { d.PostMessage(kDone, 0, 0); });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.inits, 1);
  EXPECT_EQ(dialog.notices, 1);
  EXPECT_FALSE(dialog.HasWindow());
  // The window is gone: a late notice reaches nothing.
  secondPost = dialog.PostMessage(kDone, 0, 0);
  EXPECT_EQ(secondPost, FALSE);
  EXPECT_EQ(dialog.notices, 1);
}

TEST(CDialogTest,
     TheBarsRangeMessageDoesNotCloseTheDialogThoughItHasTheSameNumber) {
  RecordingWindowSystem system;
  ScopedWindowSystem scoped(&system);
  NoticeDialog dialog([](NoticeDialog& d) {
    // Both messages carry the number WM_USER + 1, but this one goes to the bar and the post below
    // to the dialog. Were the range taken for the notice, notices would not stay at 1.
    d.m_progress.SetRange(0, 5);  // PBM_SETRANGE to the bar
    d.m_progress.SetPos(2);
    d.PostMessage(kDone, 0, 0);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.notices, 1);
  // Range and position can still be read after the bar has been unbound.
  EXPECT_EQ(dialog.m_progress.GetState(), (ProgressState{0, 5, 2}));
}

TEST(CDialogTest,
     DataExchangeBindsOnlyControlsOfTheResourceAndUnbindsThemAtTheEnd) {
  RecordingWindowSystem system;
  ScopedWindowSystem scoped(&system);
  bool barBoundWhileOpen = false;
  NoticeDialog dialog([&](NoticeDialog& d) {
    // Stored before the post that closes the dialog, so the value is there when DoModal returns,
    // though the worker is joined only in the destructor.
    barBoundWhileOpen = d.m_progress.HasWindow();
    d.PostMessage(kDone, 0, 0);
  });
  dialog.DoModal();
  EXPECT_TRUE(barBoundWhileOpen);
  EXPECT_FALSE(dialog.missingBound);
  EXPECT_FALSE(dialog.m_missing.HasWindow());
  EXPECT_FALSE(dialog.m_progress.HasWindow());
  EXPECT_EQ(system.lastResource().id, 102u);
}

TEST(CDialogTest, TheCancelCommandEndsTheDialogThroughOnCancel) {
  RecordingWindowSystem system;
  ScopedWindowSystem scoped(&system);
  // The command passes through CDialog::WindowProc to the overridden OnCancel, which counts it and
  // lets the base class end the loop.
  NoticeDialog dialog(
      [](NoticeDialog& d) { d.PostMessage(WM_COMMAND, IDCANCEL, 0); });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(dialog.cancels, 1);
  EXPECT_EQ(dialog.notices, 0);
}

TEST(CDialogTest, WithoutAWindowSystemNothingRuns) {
  ScopedWindowSystem none(nullptr);
  // DoModal gives up before any message is sent, so OnInitDialog never starts the worker and the
  // destructor has nothing to join.
  NoticeDialog dialog([](NoticeDialog&) { ADD_FAILURE() << "no worker"; });
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_EQ(dialog.inits, 0);
}

TEST(CDialogTest, ClosingTheMainWindowClearsTheApplicationsPointer) {
  RecordingWindowSystem system;
  ScopedWindowSystem scoped(&system);
  CWinApp app("test");
  NoticeDialog dialog([](NoticeDialog& d) { d.PostMessage(kDone, 0, 0); });
  // DoModal clears this pointer only if it names the dialog that has just closed.
  app.m_pMainWnd = &dialog;
  dialog.DoModal();
  EXPECT_EQ(app.m_pMainWnd, nullptr);
}

}  // namespace
}  // namespace kestrun
