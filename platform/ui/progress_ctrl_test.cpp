/*
 * Checks the packing of a progress bar's bounds by table, then the bar itself inside a modal
 * dialog whose script runs on a worker thread. Initialising the dialog starts the worker, the
 * script's calls cross to the dialog's thread through a recording window system, and the worker's
 * last post, WM_COMMAND with IDOK, ends DoModal. The bar's state and the recorded updates are read
 * after that.
 */
#include "platform/ui/progress_ctrl.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/dialog.h"
#include "platform/ui/recording_window_system.h"

namespace kestrun {
namespace {

// Each bound is cut before the two are joined, so the sign bits of a negative lower bound do not
// spill into the upper half: -1 and 0 give 0x0000FFFF.
TEST(PackProgressRangeTest,
     PutsLowerInTheLowWordAndUpperInTheHighWordCutTo16Bits) {
  struct Case {
    int lower, upper;
    LPARAM packed;
  };
  const Case cases[] = {
      {0, 5, 0x00050000},
      {1, 2, 0x00020001},
      {-1, 0, 0x0000FFFF},
      {0, -1, static_cast<LPARAM>(0xFFFF0000u)},
      {-32768, 32767, 0x7FFF8000},
      {0, 70000, 0x11700000},          // 70000 = 0x11170: its low 16 bits
      {0x12345, 0x10002, 0x00022345},  // both cut
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackProgressRange(c.lower, c.upper), c.packed)
        << c.lower << ", " << c.upper;
  }
}

// A one-bar dialog, run modally; the script runs on a worker thread started
// by WM_INITDIALOG, and the dialog ends when it is done.
class BarDialog : public CDialog {
 public:
  static const DialogTemplate& Resource() {
    static const DialogTemplate resource = [] {
      DialogTemplate r;
      r.id = 7;
      r.caption = "Bar";
      r.controls.push_back({1000, ControlKind::kProgressBar, "", 0, 0, 10, 2});
      return r;
    }();
    return resource;
  }
  explicit BarDialog(std::function<void(BarDialog&)> script)
      : CDialog(Resource()), script_(std::move(script)) {}
  ~BarDialog() override {
    // The worker uses this dialog and its script, so it must finish before the members are
    // destroyed.
    if (worker_.joinable()) worker_.join();
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    worker_ = std::thread([this] {
      script_(*this);
      // A post does not wait for its handler, so the worker can finish while the dialog closes.
      PostMessage(WM_COMMAND, IDOK, 0);
    });
    return TRUE;
  }
  CProgressCtrl m_progress;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, 1000, m_progress);
  }

 private:
  std::function<void(BarDialog&)> script_;
  std::thread worker_;
};

TEST(CProgressCtrlTest, TheWorkersCallsReachTheBarOnTheDialogsThread) {
  RecordingWindowSystem system;
  ScopedWindowSystem scoped(&system);
  std::vector<int> previous;
  std::thread::id dialogThread = std::this_thread::get_id();
  BarDialog dialog([&](BarDialog& d) {
    EXPECT_NE(std::this_thread::get_id(), dialogThread);
    d.m_progress.SetRange(0, 5);
    previous.push_back(d.m_progress.SetPos(3));
    previous.push_back(d.m_progress.SetPos(4));
    previous.push_back(d.m_progress.SetPos(9));  // kept inside the range
    d.m_progress.SetRange(0, 2);                 // takes the position along
    previous.push_back(d.m_progress.SetPos(1));
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  // Each SetPos gives the position before it: 0, 3, 4, then 2, because 9 was held at 5 and the
  // range 0 to 2 pulled that down to 2.
  EXPECT_EQ(previous, (std::vector<int>{0, 3, 4, 2}));
  EXPECT_EQ(dialog.m_progress.GetState(), (ProgressState{0, 2, 1}));

  std::vector<RecordingWindowSystem::Progress> shown = system.progress();
  // Two range calls and four position calls, each shown once.
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0].state, (ProgressState{0, 5, 0}));
  EXPECT_EQ(shown[1].state, (ProgressState{0, 5, 3}));
  EXPECT_EQ(shown[3].state, (ProgressState{0, 5, 5}));
  EXPECT_EQ(shown[4].state, (ProgressState{0, 2, 2}));
  for (const auto& update : shown) {
    EXPECT_EQ(update.dialog, &dialog);
    EXPECT_EQ(update.controlId, 1000);
  }
}

TEST(CProgressCtrlTest,
     ABoundOutsideSigned16BitsReachesTheBarCutToItsLow16Bits) {
  RecordingWindowSystem system;
  ScopedWindowSystem scoped(&system);
  BarDialog dialog([](BarDialog& d) {
    d.m_progress.SetRange(-70000, 70000);  // 0xFFFEEE90 and 0x00011170
  });
  dialog.DoModal();
  // The low 16 bits of -70000 are 0xEE90, which is -4464 when signed; those of 70000 are 0x1170,
  // which is 4464.
  EXPECT_EQ(dialog.m_progress.GetState(), (ProgressState{-4464, 4464, 0}));

  // The upper bound arrives below the lower one and is applied last, so the starting position 0
  // moves to the upper bound.
  BarDialog high([](BarDialog& d) { d.m_progress.SetRange(0, 40000); });
  high.DoModal();
  // 40000 = 0x9C40 read back as a signed 16-bit number.
  EXPECT_EQ(high.m_progress.GetState(), (ProgressState{0, -25536, -25536}));
}

TEST(CProgressCtrlTest, SetPosGivesTheLow16BitsOfThePreviousPosition) {
  RecordingWindowSystem system;
  ScopedWindowSystem scoped(&system);
  int previous = 0;
  BarDialog dialog([&](BarDialog& d) {
    d.m_progress.SetRange(-10, 10);
    d.m_progress.SetPos(-5);
    // The bar replies with -5, but SetPos masks the reply with 0xFFFF, so the caller sees 65531.
    previous = d.m_progress.SetPos(0);
  });
  dialog.DoModal();
  EXPECT_EQ(previous, 0xFFFB);  // -5 in 16 bits
}

TEST(CProgressCtrlTest, ABarWithoutAWindowTakesNothing) {
  CProgressCtrl unbound;
  // Without a window the message does not reach even the bar's own WindowProc, so the range stays
  // at its default.
  unbound.SetRange(0, 5);
  EXPECT_EQ(unbound.SetPos(3), 0);
  EXPECT_EQ(unbound.GetState(), ProgressState());

  RecordingWindowSystem system;
  ScopedWindowSystem scoped(&system);
  BarDialog dialog([](BarDialog&) {});
  dialog.DoModal();
  // After the dialog has closed the bar is gone too.
  EXPECT_FALSE(dialog.m_progress.HasWindow());
  // The empty script left the bar at its default state, so a change seen below could only come
  // from this call.
  EXPECT_EQ(dialog.m_progress.SetPos(3), 0);
  EXPECT_EQ(dialog.m_progress.GetState(), ProgressState());
}

}  // namespace
}  // namespace kestrun
