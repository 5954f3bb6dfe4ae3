// The text backend of the window system: no window at all. The dialog's modal
// loop is a message queue on the main thread (ModalLoop). On a terminal the
// dialog is one line on standard error, redrawn in place as the progress bar
// moves ("Kestrun: Downloading Bank in Ram [#####-----] 3/6") and erased when
// the dialog closes; elsewhere the dialog shows nothing. A message box prints
// "CAPTION: TEXT" on standard error and, when standard input is a terminal,
// waits for Enter.
//
// Thread rules: as WindowSystem. Output to the terminal is serialised, so a
// message box from the worker and a progress redraw on the GUI thread never
// mix their bytes.
#ifndef KESTRUN_PLATFORM_UI_TEXT_WINDOW_SYSTEM_H_
#define KESTRUN_PLATFORM_UI_TEXT_WINDOW_SYSTEM_H_

#include <iosfwd>
#include <mutex>
#include <string>

#include "platform/ui/modal_loop.h"
#include "platform/ui/window_system.h"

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

// "CAPTION: TEXT" with the text's own line breaks, ending in exactly one line
// feed added only when the text does not already end in one. Just the text
// when the caption is empty.
std::string MessageBoxLine(const std::string& caption, const std::string& text);

// "TITLE [####------] DONE/STEPS" for a bar of `cells` cells: DONE is the
// position above the lower bound, STEPS the span of the range (a position
// outside the range fills nothing or everything; an empty or reversed range
// fills nothing).
std::string ProgressLine(const std::string& title, const ProgressState& state,
                         int cells);

class TextWindowSystem final : public WindowSystem {
 public:
  static constexpr int kProgressCells = 20;

  explicit TextWindowSystem(TextTerminal terminal);

  INT_PTR RunModal(Window& dialog, const DialogTemplate& resource) override;
  void EndModal(Window& dialog, INT_PTR result) override;
  LRESULT SendMessage(Window& target, UINT message, WPARAM wParam,
                      LPARAM lParam) override;
  bool PostMessage(Window& target, UINT message, WPARAM wParam,
                   LPARAM lParam) override;
  int MessageBox(Window* owner, const std::string& text,
                 const std::string& caption, UINT type) override;
  void ShowProgress(Window& dialog, int controlId,
                    const ProgressState& state) override;

 private:
  // Both with terminalMutex_ held.
  void DrawLine();
  void EraseLine();

  ModalLoop loop_;
  TextTerminal terminal_;

  std::mutex terminalMutex_;
  std::string title_;  // "CAPTION: TEXT" of the dialog
  ProgressState progress_;
  bool dialogShown_ = false;  // between RunModal's start and its end
  bool lineDrawn_ = false;    // the dialog's line is on the terminal now
  int boxesOpen_ = 0;         // message boxes waiting for Enter
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_TEXT_WINDOW_SYSTEM_H_
