#include "platform/ui/qt/qt_window.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/ui/ui_backend.h"

namespace kestrun {

// The window: a title bar with nothing on it, the text, the bar. Escape
// (reject) and a close request cancel and leave it open: it closes when the
// work has ended.
class ProgressDialog final : public QDialog {
 public:
  ProgressDialog(const WindowLook& look, std::function<void()> cancel)
      : QDialog(nullptr,
                Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
        cancel_(std::move(cancel)) {
    setWindowTitle(QString::fromStdString(look.caption));
    QFont font(QStringLiteral("Sans Serif"), 8);  // the template's font
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QString::fromStdString(look.text), this);
    text->setAlignment(Qt::AlignCenter);
    text->setTextFormat(Qt::PlainText);
    bar = new QProgressBar(this);
    bar->setTextVisible(false);  // the common control draws no text
    bar->setRange(0, 100);
    bar->setValue(0);
    layout->addWidget(text);
    layout->addWidget(bar);
    // About the template's 133 by 39 dialog units with this font.
    const QFontMetrics metrics(font);
    setFixedSize(std::max(metrics.horizontalAdvance(text->text()) + 40, 200),
                 layout->sizeHint().height());
    setModal(true);
  }

  void Show(const BarState& state) {
    // A range without span shows an empty bar, not Qt's busy indicator.
    const bool empty = state.upper <= state.lower;
    bar->setRange(empty ? 0 : state.lower, empty ? 1 : state.upper);
    bar->setValue(empty ? 0 : state.position);
  }

  QProgressBar* bar = nullptr;

 protected:
  void reject() override { cancel_(); }
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    cancel_();
  }

 private:
  std::function<void()> cancel_;
};

namespace {

// Runs `call` on the dialog's (the GUI) thread and waits for it.
template <class Call>
void OnGuiThread(QObject* dialog, Call call) {
  QMetaObject::invokeMethod(dialog, std::move(call),
                            Qt::BlockingQueuedConnection);
}

}  // namespace

QtWindow::QtWindow(std::unique_ptr<QApplication> application,
                   const WindowLook& look)
    : application_(std::move(application)), look_(look) {
  // The dialog closing is not the end of the program: its caller decides.
  QApplication::setQuitOnLastWindowClosed(false);
}

QtWindow::~QtWindow() = default;

QDialog* QtWindow::Dialog() const { return dialog_; }

int QtWindow::Run(const Work& work) {
  ProgressDialog dialog(look_, [this] { Cancel(); });
  bar_ = BarState();
  dialog_ = &dialog;
  QEventLoop loop;
  QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  dialog.show();
  int result = -1;
  try {
    std::thread worker([&] {
      result = work();
      QMetaObject::invokeMethod(
          &dialog, [&dialog] { dialog.done(QDialog::Accepted); },
          Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
  } catch (const std::system_error&) {
    QMessageBox::warning(&dialog, QString::fromStdString(look_.appName),
                         QStringLiteral("Unable to start the download"));
  }
  dialog.hide();
  dialog_ = nullptr;
  return result;
}

void QtWindow::Redraw(const std::function<void()>& change) {
  OnGuiThread(dialog_, [this, &change] {  // bar_ lives on the GUI thread
    change();
    dialog_->Show(bar_);
  });
}

void QtWindow::ReportError(const std::string& text) {
  OnGuiThread(dialog_, [this, &text] {
    QMessageBox box(dialog_);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QString::fromStdString(look_.appName));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
  });
}

bool QtPlatformStarts(int argc, char** argv) {
  // Buffered output would otherwise be written twice, once by the child.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // Silenced; Qt aborts the child when the platform cannot start.
    int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere >= 0) {
      ::dup2(nowhere, STDOUT_FILENO);
      ::dup2(nowhere, STDERR_FILENO);
    }
    { QGuiApplication application(argc, argv); }
    ::_exit(0);  // no exit handlers: they belong to the parent
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kestrun

extern "C" __attribute__((visibility("default")))
std::unique_ptr<kestrun::ProgressWindow>
kestrun_make_qt_window(int& argc, char** argv,
                       const kestrun::WindowLook& look) {
  // Qt would end the process if it could not start its platform; the
  // program falls back to the text backend instead.
  if (!kestrun::QtPlatformStarts(argc, argv)) return nullptr;
  return std::make_unique<kestrun::QtWindow>(
      std::make_unique<QApplication>(argc, argv), look);
}

// The entry point has the type the program calls it by.
static_assert(std::is_same_v<decltype(&kestrun_make_qt_window),
                             kestrun::QtModuleEntry>);
