/*
 * Checks the text backend's output byte for byte. MessageBoxLine and ProgressLine are tested
 * directly from tables; the window is made by MakeTextWindow on string streams, with flags that
 * claim or deny a terminal, so both behaviours run without a real one. Reports made inside Run
 * come from its worker thread, and the streams are read after Run has joined it.
 */
#include "platform/ui/text_window.h"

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
  // A line feed is added when the last character is not one: two trailing breaks stay two, and an
  // empty text still yields the caption, the colon and a line feed.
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
    BarState state;
    const char* line;
  };
  // Filled cells are the clamped position above the lower bound, times 10 cells, divided by the
  // span: 0..5 at 3 gives 3 * 10 / 5 = 6. The printed position is not clamped, hence 9/5 and -2/3,
  // while a reversed range prints a span of 0.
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

// Owns the streams that a TextTerminal points to, so it must outlive the window; each test
// declares it first, which destroys it last.
struct Terminal {
  std::ostringstream errors;
  std::istringstream input;
  TextTerminal Make(bool errorsIsTerminal, bool inputIsTerminal) {
    return TextTerminal{&errors, &input, errorsIsTerminal, inputIsTerminal};
  }
};

// Caption and text form the progress line's title, while appName prefixes boxes and notes; the
// differing capital shows which one was used.
WindowLook Look() {
  WindowLook look;
  look.caption = "Kestrun";
  look.text = "Downloading Bank in Ram";
  look.appName = "kestrun";
  return look;
}

// Repeats the window's own erase sequence, which is local to its source file, so a change there
// must be made here too.
const std::string kErase = "\r\x1b[K";
// The line as Run first draws it, before any SetRange or SetPos: 20 empty cells, the width of
// kProgressCells.
const std::string kLine =
    "Kestrun: Downloading Bank in Ram [--------------------] 0/100";

TEST(TextWindowTest,
     AMessageBoxPrintsCaptionAndTextAndReadsNothingWithoutATerminal) {
  Terminal terminal;
  terminal.input.str("left alone\n");
  auto window = MakeTextWindow(Look(), terminal.Make(false, false));
  window->ReportError("Failed to close device\n");
  EXPECT_EQ(terminal.errors.str(), "kestrun: Failed to close device\n");
  // ShowBox skips its getline unless input is a terminal, so the read position has not moved.
  EXPECT_EQ(terminal.input.tellg(), 0);
}

TEST(TextWindowTest, AMessageBoxWaitsForOneLineWhenInputIsATerminal) {
  Terminal terminal;
  terminal.input.str("\nsecond\n");
  auto window = MakeTextWindow(Look(), terminal.Make(true, true));
  window->ReportError("Unable to open the device\n");
  EXPECT_EQ(terminal.errors.str(),
            "kestrun: Unable to open the device\nPress Enter to continue.");
  std::string rest;
  std::getline(terminal.input, rest);
  EXPECT_EQ(rest, "second");  // exactly one line was taken
}

TEST(TextWindowTest, AMessageBoxDoesNotPromptOnARedirectedErrorStream) {
  Terminal terminal;
  terminal.input.str("\n");
  auto window = MakeTextWindow(Look(), terminal.Make(false, true));
  window->ReportError("text");
  EXPECT_EQ(terminal.errors.str(), "kestrun: text\n");
  // The line was still consumed: the wait depends on input alone, the prompt on both streams.
  EXPECT_TRUE(terminal.input.eof() || terminal.input.peek() == EOF);
}

TEST(TextWindowTest, OnATerminalTheWindowIsOneLineRedrawnAndErasedAtTheEnd) {
  Terminal terminal;
  auto window = MakeTextWindow(Look(), terminal.Make(true, false));
  // Written by the worker and read after Run returns; the join inside Run orders the two.
  std::thread::id worker;
  EXPECT_EQ(window->Run([&] {
    worker = std::this_thread::get_id();
    window->SetRange(0, 5);
    window->SetPos(3);
    return 7;
  }),
            7);
  // The work ran on a thread of its own, inside the window's lifetime.
  EXPECT_NE(worker, std::this_thread::get_id());
  // Run's first draw, one redraw for each setter, then the final erase. At 3 of 5 the bar has 3 *
  // 20 / 5 = 12 filled cells.
  EXPECT_EQ(terminal.errors.str(),
            kErase + kLine + kErase +
                "Kestrun: Downloading Bank in Ram [--------------------] 0/5" +
                kErase +
                "Kestrun: Downloading Bank in Ram [############--------] 3/5" +
                kErase);
}

TEST(TextWindowTest, OffATerminalTheWindowShowsNothing) {
  Terminal terminal;
  auto window = MakeTextWindow(Look(), terminal.Make(false, false));
  EXPECT_EQ(window->Run([&] {
    window->SetRange(0, 5);
    window->SetPos(3);
    return 0;
  }),
            0);
  EXPECT_EQ(terminal.errors.str(), "");
}

TEST(TextWindowTest, AMessageBoxFromTheWorkerTakesTheProgressLinesPlace) {
  Terminal terminal;
  auto window = MakeTextWindow(Look(), terminal.Make(true, false));
  window->Run([&] {
    window->ReportError("Unable to switch in UART mode");
    return 1;
  });
  // The second erase takes the line away for the box; the redraw after it begins with an erase of
  // its own, and the last one comes from the end of Run.
  EXPECT_EQ(terminal.errors.str(),
            kErase + kLine + kErase +
                "kestrun: Unable to switch in UART mode\n" + kErase + kLine +
                kErase);
}

// A box with its note, and a note alone, on a terminal: the box's text,
// then its note, then the prompt; the progress line is taken away before
// each and drawn again only after them, never with a note glued to it.
TEST(TextWindowTest, NotesGoOnLinesOfTheirOwnAndABoxsNoteBeforeItsPrompt) {
  Terminal terminal;
  terminal.input.str("\n");
  auto window = MakeTextWindow(Look(), terminal.Make(true, true));
  window->Run([&] {
    window->ReportErrorWithNote("Unable to open the device\n",
                                "\\\\.\\card: no such card (error 2)");
    window->ReportNote("a bank is already on the card");
    return 1;
  });
  EXPECT_EQ(terminal.errors.str(),
            kErase + kLine + kErase +
                "kestrun: Unable to open the device\n"
                "kestrun: note: \\\\.\\card: no such card (error 2)\n"
                "Press Enter to continue." +
                kErase + kLine + kErase +
                "kestrun: note: a bank is already on the card\n" + kErase +
                kLine + kErase);
  EXPECT_TRUE(terminal.input.eof() || terminal.input.peek() == EOF);
}

TEST(TextWindowTest, OffATerminalABoxAndItsNoteAreTwoPlainLines) {
  Terminal terminal;
  auto window = MakeTextWindow(Look(), terminal.Make(false, false));
  window->Run([&] {
    window->ReportErrorWithNote("Chunk IMAP not found in user bank",
                                "/x is not a sound bank");
    return 1;
  });
  // No erase bytes appear: no progress line was drawn, so EraseLine returns early.
  EXPECT_EQ(terminal.errors.str(),
            "kestrun: Chunk IMAP not found in user bank\n"
            "kestrun: note: /x is not a sound bank\n");
}

}  // namespace
}  // namespace kestrun
