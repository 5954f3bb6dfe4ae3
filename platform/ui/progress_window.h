// ProgressWindow: the program's one window while a bank downloads, with the
// caption and the text above one bar (0 to 100) and no title-bar buttons. It
// is the load's progress control and error reporter; Run shows it, runs the
// work on a worker started once the window and its bar exist, and returns
// the work's result when the window has closed on the work's end. Steps are
// synchronous; ReportError is a box owned by the window, captioned with the
// program's name, blocking the worker until answered. Cancelling (Escape or
// Close) only makes Cancelled() true: the work stops at its next piece.
// Backends: text (text_window.h), Qt (qt/qt_window.h), Win32; ui_backend.h
// chooses.
//
// Thread rules: make and Run on the main thread, one Run at a time;
// SetRange, SetPos and ReportError on the worker while Run runs; ReportNote
// and Cancelled on any thread.
#ifndef KESTRUN_PLATFORM_UI_PROGRESS_WINDOW_H_
#define KESTRUN_PLATFORM_UI_PROGRESS_WINDOW_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/error_report.h"
#include "platform/process.h"  // the program's name, the boxes' caption
#include "platform/progress.h"

namespace kestrun {

// "kestrun: note: TEXT" and a line feed: a note as every window shows it.
inline std::string NoteLine(const std::string& text) {
  return "kestrun: note: " + text + "\n";
}

// What the window shows. The Win32 backend takes caption, text and bar from
// the executable's dialog template `dialogId` (its bar control `barId`).
struct WindowLook {
  std::string caption;
  std::string text;
  std::string appName;  // the caption of every message box
  int dialogId = 0;
  int barId = 0;
};

// A bar as the common control keeps it: each bound cut to a signed 16-bit
// number, the position held inside the range.
struct BarState {
  int lower = 0;
  int upper = 100;
  int position = 0;

  void SetRange(int low, int high) {
    lower = static_cast<std::int16_t>(low);
    upper = static_cast<std::int16_t>(high);
    position = Inside(position);
  }
  // Gives the previous position's low 16 bits, as the control replies.
  int SetPos(int wanted) {
    const int previous = position;
    position = Inside(wanted);
    return previous & 0xFFFF;
  }
  int Inside(int value) const {
    return std::min(std::max(value, lower), upper);
  }
  bool operator==(const BarState&) const = default;
};

class ProgressWindow : public ProgressControl, public ErrorReporter {
 public:
  using Work = std::function<int()>;

  // The work's result, or -1 when the window could not be shown or the
  // worker not started (the work never ran; a note or a box said why).
  virtual int Run(const Work& work) = 0;

  void ReportNote(const std::string& text) override {
    std::fputs(NoteLine(text).c_str(), stderr);
    std::fflush(stderr);
  }
  bool Cancelled() const override { return cancelled_.load(); }

 protected:
  void Cancel() { cancelled_.store(true); }  // the user's Escape or Close

 private:
  std::atomic<bool> cancelled_{false};
};

// A backend that keeps its bar itself (text, Qt; Win32's is the control).
class KeptBarWindow : public ProgressWindow {
 public:
  void SetRange(int lower, int upper) final {
    Redraw([&] { bar_.SetRange(lower, upper); });
  }
  int SetPos(int position) final {
    int previous = 0;
    Redraw([&] { previous = bar_.SetPos(position); });
    return previous;
  }

 protected:
  // Runs `change` where the window is drawn, then redraws it; returns once
  // the window shows the change.
  virtual void Redraw(const std::function<void()>& change) = 0;

  BarState bar_;
};

// "CAPTION: TEXT" with the text's own line breaks, ending in exactly one
// line feed; just the text when the caption is empty.
std::string MessageBoxLine(const std::string& caption, const std::string& text);

// "TITLE [####------] DONE/STEPS" for a bar of `cells` cells: DONE is the
// position above the lower bound, STEPS the span of the range (an empty or
// reversed range fills nothing).
std::string ProgressLine(const std::string& title, const BarState& bar,
                         int cells);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_PROGRESS_WINDOW_H_
