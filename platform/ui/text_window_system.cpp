/*
 * Draws the dialog as one terminal line and prints message boxes around it, while ModalLoop
 * carries the messages. RunModal sets the title and the first progress state, ShowProgress
 * replaces the state, and both redraw through DrawLine. MessageBox erases the line, prints its
 * text and brings the line back. One mutex guards the output and the drawing state.
 */
#include "platform/ui/text_window_system.h"

#include <unistd.h>

#include <iostream>
#include <string>

namespace kestrun {
namespace {

// Back to the start of the line and erase it: the line is redrawn in place.
constexpr char kEraseLine[] = "\r\x1b[K";

}  // namespace

TextTerminal StandardTerminal() {
  TextTerminal terminal;
  terminal.errors = &std::cerr;
  terminal.input = &std::cin;
  terminal.errorsIsTerminal = ::isatty(STDERR_FILENO) == 1;
  terminal.inputIsTerminal = ::isatty(STDIN_FILENO) == 1;
  return terminal;
}

TextWindowSystem::TextWindowSystem(TextTerminal terminal)
    : terminal_(terminal) {}

INT_PTR TextWindowSystem::RunModal(Window& dialog,
                                   const DialogTemplate& resource) {
  // Stays false if the loop returns without calling the start function; there is then no line to
  // erase.
  bool started = false;
  INT_PTR result = loop_.Run([&] {
    started = true;
    {
      std::lock_guard<std::mutex> lock(terminalMutex_);
      std::string text = resource.FirstStaticText();
      title_ = text.empty() ? resource.caption : resource.caption + ": " + text;
      progress_ = ProgressState();
      dialogShown_ = true;
      DrawLine();
    }
    // Called with the lock released: the dialog may call ShowProgress or MessageBox from here, and
    // both take the same non-recursive mutex.
    dialog.WindowProc(WM_INITDIALOG, 0, 0);
  });
  if (started) {
    std::lock_guard<std::mutex> lock(terminalMutex_);
    EraseLine();
    dialogShown_ = false;
  }
  return result;
}

void TextWindowSystem::EndModal(Window&, INT_PTR result) { loop_.End(result); }

LRESULT TextWindowSystem::SendMessage(Window& target, UINT message,
                                      WPARAM wParam, LPARAM lParam) {
  return loop_.Send(target, message, wParam, lParam);
}

bool TextWindowSystem::PostMessage(Window& target, UINT message, WPARAM wParam,
                                   LPARAM lParam) {
  return loop_.Post(target, message, wParam, lParam);
}

int TextWindowSystem::MessageBox(Window*, const std::string& text,
                                 const std::string& caption, UINT) {
  bool waitForEnter = terminal_.inputIsTerminal && terminal_.input != nullptr;
  {
    std::lock_guard<std::mutex> lock(terminalMutex_);
    EraseLine();
    if (terminal_.errors != nullptr) {
      *terminal_.errors << MessageBoxLine(caption, text);
      if (waitForEnter && terminal_.errorsIsTerminal) {
        *terminal_.errors << "Press Enter to continue.";
      }
      terminal_.errors->flush();
    }
    if (!waitForEnter) {
      DrawLine();
      return IDOK;
    }
    // Raised before the lock is released, so a ShowProgress during the wait stores its state but
    // draws nothing over the prompt. It is a count because boxes can overlap: going from 2 to 1
    // keeps the line hidden, and going from 1 to 0 redraws it with the latest state.
    ++boxesOpen_;
  }
  // Not under the lock: the GUI thread goes on while the user reads.
  std::string answer;
  std::getline(*terminal_.input, answer);

  std::lock_guard<std::mutex> lock(terminalMutex_);
  --boxesOpen_;
  DrawLine();
  return IDOK;
}

void TextWindowSystem::ShowProgress(Window&, int, const ProgressState& state) {
  std::lock_guard<std::mutex> lock(terminalMutex_);
  progress_ = state;
  DrawLine();
}

void TextWindowSystem::DrawLine() {
  if (!terminal_.errorsIsTerminal || terminal_.errors == nullptr) return;
  if (!dialogShown_ || boxesOpen_ > 0) return;
  *terminal_.errors << kEraseLine
                    << ProgressLine(title_, progress_, kProgressCells);
  terminal_.errors->flush();
  lineDrawn_ = true;
}

void TextWindowSystem::EraseLine() {
  // Nothing is written unless a line is there. lineDrawn_ is set only after DrawLine has found a
  // stream, so the pointer needs no test here.
  if (!lineDrawn_) return;
  *terminal_.errors << kEraseLine;
  terminal_.errors->flush();
  lineDrawn_ = false;
}

}  // namespace kestrun
