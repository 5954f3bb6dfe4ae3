#include "platform/ui/text_window_system.h"

#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kestrun {
namespace {

TEST(MessageBoxLineTest, KeepsTheTextsLineBreaksAndEndsWithExactlyOneLineFeed) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"Unable to switch in UART mode",
       "kestrun: Unable to switch in UART mode\n"},
      {"Unable to open the device\n", "kestrun: Unable to open the device\n"},
      {"Error in reading Registry\nThe Zorvex Driver may not be completely "
       "installed\n",
       "kestrun: Error in reading Registry\nThe Zorvex Driver may not be "
       "completely installed\n"},
      {"Error in reading Registry\nCan't open HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex key",
       "kestrun: Error in reading Registry\nCan't open "
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex key\n"},
      {"two breaks\n\n", "kestrun: two breaks\n\n"},
      {"", "kestrun: \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageBoxLine("kestrun", c.text), c.line) << c.text;
  }
  EXPECT_EQ(MessageBoxLine("", "bare"), "bare\n");
}

TEST(ProgressLineTest, FillsTheBarByThePositionInsideTheRange) {
  struct Case {
    ProgressState state;
    const char* line;
  };
  const Case cases[] = {
      {{0, 5, 3}, "T [######----] 3/5"},
      {{0, 100, 0}, "T [----------] 0/100"},
      {{0, 4, 4}, "T [##########] 4/4"},
      {{-10, 10, 0}, "T [#####-----] 10/20"},
      {{0, 5, 9}, "T [##########] 9/5"},   // beyond the range: full
      {{2, 5, 0}, "T [----------] -2/3"},  // below it: empty
      {{5, 5, 5}, "T [----------] 0/0"},   // an empty range fills nothing
      {{7, 3, 5}, "T [----------] -2/0"},  // nor does a reversed one
      {{-32768, 32767, 32767}, "T [##########] 65535/65535"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressLine("T", c.state, 10), c.line)
        << c.state.lower << ".." << c.state.upper << " at " << c.state.position;
  }
}

// A dialog whose procedure runs a script on WM_INITDIALOG.
class ScriptedDialog : public Window {
 public:
  explicit ScriptedDialog(std::function<void()> onInit)
      : onInit_(std::move(onInit)) {}
  LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
    if (message == WM_INITDIALOG) onInit_();
    return 0;
  }

 private:
  std::function<void()> onInit_;
};

DialogTemplate KestrunLikeResource() {
  DialogTemplate resource;
  resource.id = 102;
  resource.caption = "Kestrun";
  resource.controls.push_back(
      {2, ControlKind::kPushButton, "Annuler", 39, 33, 50, 6, false, false});
  resource.controls.push_back(
      {1000, ControlKind::kProgressBar, "Progress1", 15, 16, 102, 11});
  resource.controls.push_back({IDC_STATIC, ControlKind::kStaticText,
                               "Downloading Bank in Ram", 16, 2, 100, 12});
  return resource;
}

struct Terminal {
  std::ostringstream errors;
  std::istringstream input;
  TextTerminal Make(bool errorsIsTerminal, bool inputIsTerminal) {
    return TextTerminal{&errors, &input, errorsIsTerminal, inputIsTerminal};
  }
};

TEST(TextWindowSystemTest,
     AMessageBoxPrintsCaptionAndTextAndReadsNothingWithoutATerminal) {
  Terminal terminal;
  terminal.input.str("left alone\n");
  TextWindowSystem system(terminal.Make(false, false));
  EXPECT_EQ(system.MessageBox(nullptr, "Failed to close device\n", "kestrun",
                              MB_OK | MB_ICONEXCLAMATION),
            IDOK);
  EXPECT_EQ(terminal.errors.str(), "kestrun: Failed to close device\n");
  EXPECT_EQ(terminal.input.tellg(), 0);
}

TEST(TextWindowSystemTest, AMessageBoxWaitsForOneLineWhenInputIsATerminal) {
  Terminal terminal;
  terminal.input.str("\nsecond\n");
  TextWindowSystem system(terminal.Make(true, true));
  system.MessageBox(nullptr, "Unable to open the device\n", "kestrun", MB_OK);
  EXPECT_EQ(terminal.errors.str(),
            "kestrun: Unable to open the device\nPress Enter to continue.");
  std::string rest;
  std::getline(terminal.input, rest);
  EXPECT_EQ(rest, "second");  // exactly one line was taken
}

TEST(TextWindowSystemTest, AMessageBoxDoesNotPromptOnARedirectedErrorStream) {
  Terminal terminal;
  terminal.input.str("\n");
  TextWindowSystem system(terminal.Make(false, true));
  system.MessageBox(nullptr, "text", "kestrun", MB_OK);
  EXPECT_EQ(terminal.errors.str(), "kestrun: text\n");
  EXPECT_TRUE(terminal.input.eof() || terminal.input.peek() == EOF);
}

TEST(TextWindowSystemTest,
     OnATerminalTheDialogIsOneLineRedrawnAndErasedAtTheEnd) {
  Terminal terminal;
  TextWindowSystem system(terminal.Make(true, false));
  DialogTemplate resource = KestrunLikeResource();
  ScriptedDialog dialog([&] {
    system.ShowProgress(dialog, 1000, ProgressState{0, 5, 3});
    system.EndModal(dialog, IDOK);
  });
  EXPECT_EQ(system.RunModal(dialog, resource), IDOK);
  const std::string erase = "\r\x1b[K";
  EXPECT_EQ(
      terminal.errors.str(),
      erase + "Kestrun: Downloading Bank in Ram [--------------------] 0/100" +
          erase +
          "Kestrun: Downloading Bank in Ram [############--------] 3/5" +
          erase);
}

TEST(TextWindowSystemTest, OffATerminalTheDialogShowsNothing) {
  Terminal terminal;
  TextWindowSystem system(terminal.Make(false, false));
  DialogTemplate resource = KestrunLikeResource();
  ScriptedDialog dialog([&] {
    system.ShowProgress(dialog, 1000, ProgressState{0, 5, 3});
    system.EndModal(dialog, IDOK);
  });
  EXPECT_EQ(system.RunModal(dialog, resource), IDOK);
  EXPECT_EQ(terminal.errors.str(), "");
}

// A dialog that runs a script on WM_INITDIALOG and ends on `closeMessage`.
class ClosingDialog : public Window {
 public:
  ClosingDialog(WindowSystem& system, UINT closeMessage,
                std::function<void()> onInit)
      : system_(system),
        closeMessage_(closeMessage),
        onInit_(std::move(onInit)) {}
  LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
    if (message == WM_INITDIALOG) onInit_();
    if (message == closeMessage_) system_.EndModal(*this, IDOK);
    return 0;
  }

 private:
  WindowSystem& system_;
  UINT closeMessage_;
  std::function<void()> onInit_;
};

TEST(TextWindowSystemTest, AMessageBoxFromTheWorkerTakesTheProgressLinesPlace) {
  Terminal terminal;
  TextWindowSystem system(terminal.Make(true, false));
  DialogTemplate resource = KestrunLikeResource();
  std::thread worker;
  ClosingDialog dialog(system, WM_USER + 1, [&] {
    worker = std::thread([&] {
      system.MessageBox(&dialog, "Unable to switch in UART mode", "kestrun",
                        MB_OK | MB_ICONEXCLAMATION);
      system.PostMessage(dialog, WM_USER + 1, 0, 0);
    });
  });
  EXPECT_EQ(system.RunModal(dialog, resource), IDOK);
  worker.join();
  const std::string erase = "\r\x1b[K";
  const std::string line =
      "Kestrun: Downloading Bank in Ram [--------------------] 0/100";
  EXPECT_EQ(terminal.errors.str(),
            erase + line + erase + "kestrun: Unable to switch in UART mode\n" +
                erase + line + erase);
}

}  // namespace
}  // namespace kestrun
