// The text backend: no window at all. On a terminal the window is one line
// on standard error, redrawn in place as the bar moves ("Kestrun:
// Downloading Bank in Ram [#####-----] 3/6") and erased when the work ends;
// elsewhere it shows nothing. A message box prints "APPNAME: TEXT" on
// standard error and, when standard input is a terminal, waits for Enter.
// Nothing here can cancel: a terminal's Ctrl-C is a termination request
// (platform/termination_hold.h).
//
// Thread rules: as ProgressWindow. Output is serialised, so that a message
// box and a redraw never mix their bytes.
#ifndef KESTRUN_PLATFORM_UI_TEXT_WINDOW_H_
#define KESTRUN_PLATFORM_UI_TEXT_WINDOW_H_

#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/progress_window.h"

namespace kestrun {

// Where the text backend writes and reads, and whether each is a terminal.
struct TextTerminal {
  std::ostream* errors = nullptr;  // standard error
  std::istream* input = nullptr;   // standard input
  bool errorsIsTerminal = false;
  bool inputIsTerminal = false;
};

// Standard error and standard input, each tested with isatty.
TextTerminal StandardTerminal();

inline constexpr int kProgressCells = 20;

class TextWindow final : public ProgressWindow {
 public:
  TextWindow(const WindowLook& look, TextTerminal terminal);

  int Run(const Work& work) override;
  void SetRange(int lower, int upper) override;
  int SetPos(int position) override;
  void ReportError(const std::string& text) override;

 private:
  // Both with mutex_ held.
  void DrawLine();
  void EraseLine();

  const WindowLook look_;
  const TextTerminal terminal_;
  const std::string title_;  // "CAPTION: TEXT"
  std::mutex mutex_;
  BarState bar_;
  bool shown_ = false;      // while Run runs
  bool lineDrawn_ = false;  // the line is on the terminal now
  bool boxOpen_ = false;    // a message box waits for Enter
};

std::unique_ptr<ProgressWindow> MakeTextWindow(const WindowLook& look,
                                               TextTerminal terminal);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_TEXT_WINDOW_H_
