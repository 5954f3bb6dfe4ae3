// The Qt Widgets backend: a QDialog with the caption, the text centred
// above a QProgressBar, and a title bar without buttons. Every widget lives
// on the GUI thread (the QApplication's); the worker reaches it through
// blocking queued calls, and its end is one queued call that closes the
// dialog. A box is a window-modal QMessageBox with the warning icon and OK.
//
// qt_window.cpp also holds the module's entry point (ui_backend.h).
//
// Thread rules: as ProgressWindow; construct, destroy, Run and Dialog on the
// GUI thread.
#ifndef KESTRUN_PLATFORM_UI_QT_QT_WINDOW_H_
#define KESTRUN_PLATFORM_UI_QT_QT_WINDOW_H_

#include <memory>

#include "platform/ui/progress_window.h"

class QApplication;
class QDialog;

namespace kestrun {

class ProgressDialog;

// True when a QGuiApplication started with these arguments in a child
// process came up (Qt ends a process whose window platform cannot start, so
// the question is asked in a child; its complaints go nowhere). Call before
// any QGuiApplication exists and while the process has no other thread.
bool QtPlatformStarts(int argc, char** argv);

class QtWindow final : public KeptBarWindow {
 public:
  // Takes the application made on the calling thread.
  QtWindow(std::unique_ptr<QApplication> application, const WindowLook& look);
  ~QtWindow() override;

  int Run(const Work& work) override;
  void ReportError(const std::string& text) override;

  // The dialog while Run shows it, or null. Its bar is its one
  // QProgressBar, its text its one QLabel.
  QDialog* Dialog() const;

 private:
  void Redraw(const std::function<void()>& change) override;

  std::unique_ptr<QApplication> application_;
  const WindowLook look_;
  ProgressDialog* dialog_ = nullptr;  // GUI thread, while Run runs
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_QT_QT_WINDOW_H_
