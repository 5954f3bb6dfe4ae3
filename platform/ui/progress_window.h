// ProgressWindow: the program's one window while a bank downloads. It is the
// progress control and the error reporter that the load takes, plus Run,
// which shows the window, runs the work on a worker thread and returns its
// result once the window has closed. One function per backend makes it
// (ui_backend.h chooses): text (text_window.h), Qt (qt/qt_window.h), Win32.
//
// Every backend shows the caption and the text centred above one bar (0 to
// 100, at 0 until the first SetRange), with no close, minimise or maximise
// button. The worker starts only once the window and its bar exist; a step
// returns when the bar has taken it; the work's end is posted to the window
// once and closes it. ReportError is a message box (warning icon, one OK,
// the program's name as caption) modal over the window, blocking the worker
// until answered; ReportNote is the line "kestrun: note: TEXT" on standard
// error. Cancelling (Escape, or the window's Close) only makes Cancelled()
// true: the window stays until the work, which stops at its next piece, has
// ended.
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
#include "platform/progress.h"

namespace kestrun {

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
    std::fprintf(stderr, "kestrun: note: %s\n", text.c_str());
    std::fflush(stderr);
  }
  bool Cancelled() const override { return cancelled_.load(); }

 protected:
  void Cancel() { cancelled_.store(true); }  // the user's Escape or Close

 private:
  std::atomic<bool> cancelled_{false};
};

// "CAPTION: TEXT" with the text's own line breaks, ending in exactly one
// line feed; just the text when the caption is empty.
std::string MessageBoxLine(const std::string& caption, const std::string& text);

// "TITLE [####------] DONE/STEPS" for a bar of `cells` cells: DONE is the
// position above the lower bound, STEPS the span of the range (an empty or
// reversed range fills nothing).
std::string ProgressLine(const std::string& title, const BarState& bar,
                         int cells);

// The file name of `path` without folders (after the last '/' or '\\') and
// without its extension (from its last '.', unless that is its first
// character): the program's name.
std::string ExecutableBaseName(const std::string& path);

// The running executable's own file (/proc/self/exe, GetModuleFileNameA),
// or "" when it cannot be told.
std::string ExecutablePath();

// kestrun.exe is a GUI-subsystem program, so that no console opens at
// login; started from a console it has no standard streams unless they were
// redirected. This connects each missing one to the starting process's
// console, if any. Nothing to do on Linux. Main thread, before any output.
void ConnectStandardStreams();

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_PROGRESS_WINDOW_H_
