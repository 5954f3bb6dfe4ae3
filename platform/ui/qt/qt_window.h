// The Qt Widgets backend: the window is a QDialog with the caption, the text
// centred above a QProgressBar, and a title bar without any button. The
// QApplication lives on the thread that made it, the GUI thread; every
// widget is made, changed and destroyed there. The worker reaches it only
// through calls queued to the GUI thread that it waits for (SetRange,
// SetPos, a message box: a QMessageBox with the warning icon and one OK
// button, window-modal over the dialog), and its end is one queued call
// that closes the dialog. Escape and a close request cancel.
//
// Thread rules: as ProgressWindow; construct, destroy and Run on the GUI
// thread, Dialog there too.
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

class QtWindow final : public ProgressWindow {
 public:
  // Takes the application made on the calling thread.
  QtWindow(std::unique_ptr<QApplication> application, const WindowLook& look);
  ~QtWindow() override;

  int Run(const Work& work) override;
  void SetRange(int lower, int upper) override;
  int SetPos(int position) override;
  void ReportError(const std::string& text) override;

  // The dialog while Run shows it, or null. Its bar is its one
  // QProgressBar, its text its one QLabel.
  QDialog* Dialog() const;

 private:
  std::unique_ptr<QApplication> application_;
  const WindowLook look_;
  ProgressDialog* dialog_ = nullptr;  // GUI thread, while Run runs
  BarState bar_;                      // GUI thread
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_QT_QT_WINDOW_H_
