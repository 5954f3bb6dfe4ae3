// The Win32 window with the program's own dialog template (this test
// program holds kestrun.rc): the dialog opens from the template, the
// worker's progress calls reach the real bar across threads, a message box
// from the worker is owned by the dialog and blocks the worker while the
// dialog goes on handling messages, and Escape and Close cancel. Under Wine
// this needs an X display (tests/windows/wine-session.sh).
#include "platform/windows_api.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/kestrun_resource_ids.h"
#include "platform/ui/ui_backend.h"
#include "platform/win32_types.h"  // WM_USER, under PBM_GETRANGE

namespace kestrun {
namespace {

WindowLook Look(int dialogId = IDD_KESTRUN_DIALOG) {
  WindowLook look;
  look.caption = "Kestrun";
  look.text = "Downloading Bank in Ram";
  look.appName = "kestrun";
  look.dialogId = dialogId;
  look.barId = IDC_PROGRESS1;
  return look;
}

// EnumThreadWindows's callback: keeps the first dialog window in the HWND
// at `result`. CALLBACK (stdcall) as the system calls it: on 32-bit x86 a
// function of another calling convention leaves the system's stack wrong.
::BOOL CALLBACK KeepDialog(::HWND window, ::LPARAM result) {
  char name[16] = {};
  ::GetClassNameA(window, name, sizeof(name));
  if (std::string(name) != "#32770") return 1;
  *reinterpret_cast<::HWND*>(result) = window;
  return 0;
}

// The dialog window of thread `thread`, or null.
::HWND DialogOfThread(::DWORD thread) {
  ::HWND found = nullptr;
  ::EnumThreadWindows(thread, KeepDialog, reinterpret_cast<::LPARAM>(&found));
  return found;
}

std::string TextOf(::HWND window) {
  char text[256] = {};
  ::GetWindowTextA(window, text, sizeof(text));
  return text;
}

// Waits up to ten seconds for `done`.
template <class Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 500 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class Win32WindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProgressWindow> Make(int dialogId = IDD_KESTRUN_DIALOG) {
    std::unique_ptr<ProgressWindow> window =
        MakeWin32Window(Look(dialogId), notes_);
    EXPECT_NE(window, nullptr);
    return window;
  }

  const ::DWORD guiThread_ = ::GetCurrentThreadId();
  std::ostringstream notes_;
};

TEST_F(Win32WindowTest, TheTemplatesDialogOpensAndTheWorkersStepsReachItsBar) {
  struct Seen {
    std::string caption, text, barClass;
    bool cancelVisible = true, cancelEnabled = true, hasSystemMenu = true;
    ::RECT frame{}, area{};
    ::PBRANGE range{}, cutRange{};
    ::LRESULT position = -1;
    int previousPosition = -1;
  } seen;
  ::HWND dialog = nullptr;
  std::unique_ptr<ProgressWindow> window = Make();
  EXPECT_EQ(window->Run([&] {
    // The worker's own view of the real controls, as a user sees them.
    dialog = DialogOfThread(guiThread_);
    ::HWND bar = ::GetDlgItem(dialog, IDC_PROGRESS1);
    ::HWND cancel = ::GetDlgItem(dialog, IDCANCEL);
    seen.caption = TextOf(dialog);
    seen.text = TextOf(::GetDlgItem(dialog, -1));
    char name[32] = {};
    ::GetClassNameA(bar, name, sizeof(name));
    seen.barClass = name;
    seen.cancelVisible = ::IsWindowVisible(cancel) != 0;
    seen.cancelEnabled = ::IsWindowEnabled(cancel) != 0;
    seen.hasSystemMenu =
        (::GetWindowLongA(dialog, GWL_STYLE) & WS_SYSMENU) != 0;
    ::GetWindowRect(dialog, &seen.frame);
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &seen.area, 0);

    window->SetRange(0, 7);
    window->SetPos(2);
    seen.previousPosition = window->SetPos(3);
    ::SendMessageA(bar, PBM_GETRANGE, 0,
                   reinterpret_cast<::LPARAM>(&seen.range));
    seen.position = ::SendMessageA(bar, PBM_GETPOS, 0, 0);
    // Each bound reaches the bar cut to its low 16 bits.
    window->SetRange(-70000, 70000);  // 0xFFFEEE90 and 0x00011170
    ::SendMessageA(bar, PBM_GETRANGE, 0,
                   reinterpret_cast<::LPARAM>(&seen.cutRange));
    return 9;
  }),
            9);
  EXPECT_EQ(seen.caption, "Kestrun");
  EXPECT_EQ(seen.text, "Downloading Bank in Ram");
  EXPECT_EQ(seen.barClass, "msctls_progress32");
  EXPECT_FALSE(seen.cancelVisible);
  EXPECT_FALSE(seen.cancelEnabled);
  EXPECT_FALSE(seen.hasSystemMenu);
  // Centred on the work area, and small.
  EXPECT_NEAR(seen.frame.left + seen.frame.right,
              seen.area.left + seen.area.right, 4);
  EXPECT_NEAR(seen.frame.top + seen.frame.bottom,
              seen.area.top + seen.area.bottom, 4);
  EXPECT_LT(seen.frame.right - seen.frame.left,
            (seen.area.right - seen.area.left) / 2);
  EXPECT_EQ(seen.range.iLow, 0);
  EXPECT_EQ(seen.range.iHigh, 7);
  EXPECT_EQ(seen.position, 3);
  EXPECT_EQ(seen.previousPosition, 2);
  EXPECT_EQ(seen.cutRange.iLow, -4464);
  EXPECT_EQ(seen.cutRange.iHigh, 4464);
  // Closed on the worker's notice.
  EXPECT_NE(dialog, nullptr);
  EXPECT_FALSE(::IsWindow(dialog));
  EXPECT_FALSE(window->Cancelled());
  EXPECT_EQ(notes_.str(), "");
}

TEST_F(Win32WindowTest, AMessageBoxIsOwnedByTheDialogAndBlocksTheWorker) {
  std::atomic<bool> answered{false};
  bool returnedBeforeAnswer = true;
  bool ownedByDialog = false;
  bool dialogAnswered = false;
  std::string boxText;
  std::unique_ptr<ProgressWindow> window = Make();
  window->Run([&] {
    ::HWND dialog = DialogOfThread(guiThread_);
    std::thread user([&] {
      // Look for the box as a user would: a dialog-class window with the
      // program's name as its caption, owned by the dialog.
      ::HWND box = nullptr;
      WaitFor([&] {
        ::HWND candidate = nullptr;
        while ((candidate = ::FindWindowExA(nullptr, candidate, "#32770",
                                            "kestrun")) != nullptr) {
          if (::GetWindow(candidate, GW_OWNER) == dialog) box = candidate;
        }
        return box != nullptr;
      });
      if (box == nullptr) return;
      ownedByDialog = true;
      char text[256] = {};
      ::GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));
      boxText = text;
      // The GUI thread still answers while the worker waits on the box.
      ::DWORD_PTR length = 0;
      dialogAnswered = ::SendMessageTimeoutA(dialog, WM_GETTEXTLENGTH, 0, 0,
                                             SMTO_ABORTIFHUNG, 5000,
                                             &length) != 0 &&
                       length == 7;
      answered = true;
      ::SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    window->ReportError("Unable to open the device");
    returnedBeforeAnswer = !answered;
    user.join();
    return 1;
  });
  EXPECT_TRUE(ownedByDialog);
  EXPECT_EQ(boxText, "Unable to open the device");
  EXPECT_TRUE(dialogAnswered);
  EXPECT_FALSE(returnedBeforeAnswer);
}

TEST_F(Win32WindowTest, EscapeAndCloseCancelAndTheDialogStaysUntilTheWorkEnds) {
  struct Case {
    const char* name;
    ::UINT message;
    ::WPARAM wParam;
  };
  const Case cases[] = {
      {"Escape", WM_KEYDOWN, VK_ESCAPE},
      {"Close", WM_CLOSE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ProgressWindow> window = Make();
    bool cancelled = false;
    bool stillShown = false;
    window->Run([&] {
      ::HWND dialog = DialogOfThread(guiThread_);
      // Through the dialog's own message loop, as a key or Close comes.
      ::PostMessageA(dialog, c.message, c.wParam, 0);
      cancelled = WaitFor([&] { return window->Cancelled(); });
      stillShown = ::IsWindowVisible(dialog) != 0;
      return 0;
    });
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(stillShown);
  }
}

TEST_F(Win32WindowTest, AMissingTemplateRunsNothingAndSaysWhy) {
  std::unique_ptr<ProgressWindow> window = Make(4242);
  bool ran = false;
  EXPECT_EQ(window->Run([&] {
    ran = true;
    return 0;
  }),
            -1);
  EXPECT_FALSE(ran);
  EXPECT_NE(notes_.str().find(
                "kestrun: note: the dialog 4242 cannot be opened: error "),
            std::string::npos)
      << notes_.str();
  // The real one still opens afterwards.
  EXPECT_EQ(Make()->Run([] { return 3; }), 3);
}

}  // namespace
}  // namespace kestrun
