#include "platform/ui/text_window.h"

#include <unistd.h>

#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestrun {
namespace {

// Back to the start of the line and erase it: the line is redrawn in place.
constexpr char kEraseLine[] = "\r\x1b[K";

class TextWindow final : public KeptBarWindow {
 public:
  TextWindow(const WindowLook& look, TextTerminal terminal)
      : look_(look),
        terminal_(terminal),
        title_(look.text.empty() ? look.caption
                                 : look.caption + ": " + look.text) {}

  int Run(const Work& work) override {
    Redraw([&] {
      bar_ = BarState();
      shown_ = true;
    });
    int result = -1;
    try {
      std::thread worker([&] { result = work(); });
      worker.join();  // the work's end closes the window
    } catch (const std::system_error&) {
      ReportError("Unable to start the download");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    EraseLine();
    shown_ = false;
    return result;
  }

  void ReportError(const std::string& text) override { ShowBox(text, nullptr); }
  // The note goes with the box's text, before its prompt.
  void ReportErrorWithNote(const std::string& text,
                           const std::string& note) override {
    ShowBox(text, &note);
  }
  // On a line of its own: the progress line is taken away first and drawn
  // again below it.
  void ReportNote(const std::string& text) override {
    if (terminal_.errors == nullptr) return KeptBarWindow::ReportNote(text);
    std::lock_guard<std::mutex> lock(mutex_);
    EraseLine();
    *terminal_.errors << NoteLine(text);
    terminal_.errors->flush();
    DrawLine();
  }

 private:
  // The box's text and its note, then the prompt and the wait for Enter
  // when standard input is a terminal; the progress line comes back after.
  void ShowBox(const std::string& text, const std::string* note) {
    const bool waitForEnter =
        terminal_.inputIsTerminal && terminal_.input != nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      EraseLine();
      if (terminal_.errors != nullptr) {
        *terminal_.errors << MessageBoxLine(look_.appName, text);
        if (note != nullptr) *terminal_.errors << NoteLine(*note);
        if (waitForEnter && terminal_.errorsIsTerminal) {
          *terminal_.errors << "Press Enter to continue.";
        }
        terminal_.errors->flush();
      }
      boxOpen_ = waitForEnter;
    }
    if (waitForEnter) {
      // Not under the lock: the user reads meanwhile.
      std::string answer;
      std::getline(*terminal_.input, answer);
    }
    Redraw([&] { boxOpen_ = false; });
  }

  // Under the lock, so that a box and a redraw never mix their bytes.
  void Redraw(const std::function<void()>& change) override {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
    DrawLine();
  }
  void DrawLine() {  // mutex_ held
    if (!terminal_.errorsIsTerminal || terminal_.errors == nullptr) return;
    if (!shown_ || boxOpen_) return;
    *terminal_.errors << kEraseLine << ProgressLine(title_, bar_, kProgressCells);
    terminal_.errors->flush();
    lineDrawn_ = true;
  }
  void EraseLine() {  // mutex_ held
    if (!lineDrawn_) return;
    *terminal_.errors << kEraseLine;
    terminal_.errors->flush();
    lineDrawn_ = false;
  }

  const WindowLook look_;
  const TextTerminal terminal_;
  const std::string title_;  // "CAPTION: TEXT"
  std::mutex mutex_;
  bool shown_ = false;      // while Run runs
  bool lineDrawn_ = false;  // the line is on the terminal now
  bool boxOpen_ = false;    // a message box waits for Enter
};

}  // namespace

TextTerminal StandardTerminal() {
  return TextTerminal{&std::cerr, &std::cin, ::isatty(STDERR_FILENO) == 1,
                      ::isatty(STDIN_FILENO) == 1};
}

std::unique_ptr<ProgressWindow> MakeTextWindow(const WindowLook& look,
                                               TextTerminal terminal) {
  return std::make_unique<TextWindow>(look, terminal);
}

std::string MessageBoxLine(const std::string& caption,
                           const std::string& text) {
  std::string line = caption.empty() ? text : caption + ": " + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

std::string ProgressLine(const std::string& title, const BarState& bar,
                         int cells) {
  // In 64 bits: a range of two 16-bit bounds and any int position fit.
  const long long steps = static_cast<long long>(bar.upper) - bar.lower;
  const long long done = static_cast<long long>(bar.position) - bar.lower;
  long long filled = 0;
  if (steps > 0) filled = std::clamp(done, 0LL, steps) * cells / steps;
  std::string line = title + " [";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(cells - filled), '-');
  return line + "] " + std::to_string(done) + "/" +
         std::to_string(std::max(steps, 0LL));
}

}  // namespace kestrun
