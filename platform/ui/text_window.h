// The text backend: on a terminal, one line on standard error redrawn in
// place as the bar moves ("Kestrun: Downloading Bank in Ram [#####-----]
// 3/6") and erased at the end; elsewhere nothing. A box prints "APPNAME:
// TEXT" on standard error and, when standard input is a terminal, waits for
// Enter. It cannot cancel: Ctrl-C is a termination request.
//
// Thread rules: as ProgressWindow; output is serialised.
#ifndef KESTRUN_PLATFORM_UI_TEXT_WINDOW_H_
#define KESTRUN_PLATFORM_UI_TEXT_WINDOW_H_

#include <iosfwd>
#include <memory>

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

std::unique_ptr<ProgressWindow> MakeTextWindow(const WindowLook& look,
                                               TextTerminal terminal);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_TEXT_WINDOW_H_
