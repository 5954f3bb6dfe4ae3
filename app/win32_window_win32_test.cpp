// The Win32 window system with the program's own dialog resource (this test
// program holds kestrun.rc): the dialog opens from the resource, the
// worker's progress calls reach the real progress bar across threads, a
// posted message arrives, and a message box from the worker is owned by the
// dialog and can be answered while the dialog goes on handling messages.
// Under Wine this needs an X display (tests/windows/wine-session.sh).
#include "platform/windows_api.h"

#include <atomic>
#include <chrono>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/kestrun_resources.h"
#include "platform/ui/dialog.h"
#include "platform/ui/progress_ctrl.h"
#include "platform/ui/recording_window_system.h"
#include "platform/ui/win32_window_system.h"

namespace kestrun {
namespace {

constexpr UINT kWorkDone = WM_USER + 1;
constexpr UINT kAsk = WM_USER + 5;

// The dialog window of the calling thread, or null.
::HWND DialogOfThisThread() {
  ::HWND found = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](::HWND window, ::LPARAM result) -> ::BOOL {
        char name[16] = {};
        ::GetClassNameA(window, name, sizeof(name));
        if (std::string(name) != "#32770") return 1;
        *reinterpret_cast<::HWND*>(result) = window;
        return 0;
      },
      reinterpret_cast<::LPARAM>(&found));
  return found;
}

std::string TextOf(::HWND window) {
  char text[256] = {};
  ::GetWindowTextA(window, text, sizeof(text));
  return text;
}

// The dialog of the resource with its bar bound; its worker (a std::thread,
// started when the dialog opens) runs `work`, and the dialog closes with
// IDOK when kWorkDone arrives.
class WorkDialog : public CDialog {
 public:
  explicit WorkDialog(std::function<void(WorkDialog&)> work)
      : CDialog(KestrunDialogTemplate()), work_(std::move(work)) {}
  ~WorkDialog() override {
    if (worker_.joinable()) worker_.join();
  }

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    window_ = DialogOfThisThread();
    guiThread_ = ::GetCurrentThreadId();
    worker_ = std::thread([this] { work_(*this); });
    return TRUE;
  }

  CProgressCtrl m_progress;
  ::HWND window_ = nullptr;
  ::DWORD guiThread_ = 0;
  std::atomic<bool> workDoneArrived{false};
  std::atomic<::DWORD> askedOnThread{0};

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, IDC_PROGRESS1, m_progress);
  }
  const MessageMap* GetMessageMap() const override {
    static const MessageMapEntry entries[] = {
        {kWorkDone, &MessageHandler<WorkDialog, &WorkDialog::OnWorkDone>},
        {kAsk, &MessageHandler<WorkDialog, &WorkDialog::OnAsk>},
    };
    static const MessageMap map{nullptr, entries, std::size(entries)};
    return &map;
  }

 private:
  LRESULT OnWorkDone(WPARAM, LPARAM) {
    workDoneArrived = true;
    OnOK();
    return 0;
  }
  LRESULT OnAsk(WPARAM wParam, LPARAM) {
    askedOnThread = ::GetCurrentThreadId();
    return static_cast<LRESULT>(wParam) * 2;
  }

  std::function<void(WorkDialog&)> work_;
  std::thread worker_;
};

class Win32WindowSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = MakeWin32WindowSystem("kestrun", notes_);
    ASSERT_NE(system_, nullptr);
    scoped_ = std::make_unique<ScopedWindowSystem>(system_.get());
  }
  void TearDown() override { scoped_.reset(); }

  std::ostringstream notes_;
  std::unique_ptr<WindowSystem> system_;
  std::unique_ptr<ScopedWindowSystem> scoped_;
};

TEST_F(Win32WindowSystemTest,
       TheResourceDialogOpensAndTheWorkersProgressReachesTheRealBar) {
  struct Seen {
    std::string caption, text, barClass;
    bool cancelVisible = true, cancelEnabled = true, hasSystemMenu = true;
    ::PBRANGE range{};
    ::LRESULT position = -1;
    int previousPosition = -1;
  } seen;
  WorkDialog dialog([&seen](WorkDialog& self) {
    // The worker's own view of the real controls, as a user sees them.
    ::HWND window = self.window_;
    ::HWND bar = ::GetDlgItem(window, IDC_PROGRESS1);
    ::HWND cancel = ::GetDlgItem(window, IDCANCEL);
    seen.caption = TextOf(window);
    seen.text = TextOf(::GetDlgItem(window, IDC_STATIC));
    char name[32] = {};
    ::GetClassNameA(bar, name, sizeof(name));
    seen.barClass = name;
    seen.cancelVisible = ::IsWindowVisible(cancel) != 0;
    seen.cancelEnabled = ::IsWindowEnabled(cancel) != 0;
    seen.hasSystemMenu =
        (::GetWindowLongA(window, GWL_STYLE) & WS_SYSMENU) != 0;

    self.m_progress.SetRange(0, 7);
    self.m_progress.SetPos(2);
    seen.previousPosition = self.m_progress.SetPos(3);
    ::SendMessageA(bar, PBM_GETRANGE, 0, reinterpret_cast<::LPARAM>(&seen.range));
    seen.position = ::SendMessageA(bar, PBM_GETPOS, 0, 0);
    self.PostMessage(kWorkDone);
  });

  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(dialog.workDoneArrived);
  EXPECT_EQ(seen.caption, "Kestrun");
  EXPECT_EQ(seen.text, "Downloading Bank in Ram");
  EXPECT_EQ(seen.barClass, "msctls_progress32");
  EXPECT_FALSE(seen.cancelVisible);
  EXPECT_FALSE(seen.cancelEnabled);
  EXPECT_FALSE(seen.hasSystemMenu);
  EXPECT_EQ(seen.range.iLow, 0);
  EXPECT_EQ(seen.range.iHigh, 7);
  EXPECT_EQ(seen.position, 3);
  EXPECT_EQ(seen.previousPosition, 2);
  EXPECT_EQ(dialog.m_progress.GetState(), (ProgressState{0, 7, 3}));
  EXPECT_EQ(notes_.str(), "");
}

TEST_F(Win32WindowSystemTest,
       AMessageBoxFromTheWorkerIsOwnedByTheDialogWhileItGoesOnHandling) {
  std::atomic<int> answer{0};
  std::atomic<LRESULT> replyWhileBoxOpen{0};
  std::atomic<bool> ownedByDialog{false};
  std::string boxText;
  WorkDialog dialog([&](WorkDialog& self) {
    std::thread user([&] {
      // Look for the box as a user would: a dialog-class window with the
      // program's name as its caption, and owned by our dialog.
      ::HWND box = nullptr;
      for (int i = 0; i < 500 && box == nullptr; ++i) {
        ::HWND candidate = nullptr;
        while ((candidate = ::FindWindowExA(nullptr, candidate, "#32770",
                                            "kestrun")) != nullptr) {
          if (::GetWindow(candidate, GW_OWNER) == self.window_) {
            box = candidate;
            break;
          }
        }
        if (box == nullptr) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      if (box == nullptr) return;
      ownedByDialog = true;
      char text[256] = {};
      ::GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));
      boxText = text;
      // The GUI thread still answers while the worker waits on the box.
      replyWhileBoxOpen = self.SendMessage(kAsk, 21, 0);
      ::SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    answer = AfxGetWindowSystem()->MessageBox(
        &self, "Unable to open the device", "kestrun",
        MB_OK | MB_ICONEXCLAMATION);
    user.join();
    self.PostMessage(kWorkDone);
  });

  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(ownedByDialog);
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(boxText, "Unable to open the device");
  EXPECT_EQ(replyWhileBoxOpen, 42);
  EXPECT_EQ(dialog.askedOnThread, dialog.guiThread_);
}

TEST_F(Win32WindowSystemTest, MessagesReachNothingWhenNoDialogRuns) {
  CProgressCtrl bar;
  EXPECT_EQ(system_->SendMessage(bar, PBM_SETPOS, 3, 0), 0);
  EXPECT_FALSE(system_->PostMessage(bar, kWorkDone, 0, 0));
  EXPECT_EQ(bar.GetState(), ProgressState());
}

// A window whose WM_INITDIALOG tries to open a second dialog, then ends.
class NestingWindow : public Window {
 public:
  explicit NestingWindow(WindowSystem& system) : system_(system) {}
  LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
    if (message == WM_INITDIALOG) {
      nested = system_.RunModal(*this, KestrunDialogTemplate());
      system_.EndModal(*this, IDCANCEL);
    }
    return TRUE;
  }
  INT_PTR nested = 0;

 private:
  WindowSystem& system_;
};

TEST_F(Win32WindowSystemTest,
       ASecondDialogWhileOneRunsAndAMissingResourceGiveMinusOne) {
  NestingWindow window(*system_);
  EXPECT_EQ(system_->RunModal(window, KestrunDialogTemplate()), IDCANCEL);
  EXPECT_EQ(window.nested, -1);
  EXPECT_EQ(notes_.str(), "");

  DialogTemplate missing = KestrunDialogTemplate();
  missing.id = 4242;
  EXPECT_EQ(system_->RunModal(window, missing), -1);
  EXPECT_NE(notes_.str().find(
                "kestrun: note: the dialog 4242 cannot be opened: error "),
            std::string::npos)
      << notes_.str();
  // The loop that failed to open is not left running.
  EXPECT_EQ(system_->RunModal(window, KestrunDialogTemplate()), IDCANCEL);
}

}  // namespace
}  // namespace kestrun
