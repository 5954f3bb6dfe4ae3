#include "platform/ui/qt/qt_window.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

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
#include <QtGui/qguiapplication_platform.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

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

// The window manager's hints of the Motif kind, which desktops read for a
// window's title-bar buttons: the functions it offers (move alone: no
// minimise, maximise or close) and its decorations (border and title).
// Qt sets them from the window flags, but leaves the functions free when
// no button is asked for, and window managers then add every button.
void OfferNoTitleBarButtons(QWidget& window) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  static constexpr char kName[] = "_MOTIF_WM_HINTS";
  // xcb's replies are the caller's to free().
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(
          connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName),
          nullptr),
      &std::free);
  if (atom == nullptr) return;
  constexpr std::uint32_t kFunctionsAndDecorations = 1 | 2;
  constexpr std::uint32_t kMove = 4;
  constexpr std::uint32_t kBorderAndTitle = 2 | 8;
  const std::uint32_t hints[5] = {kFunctionsAndDecorations, kMove,
                                  kBorderAndTitle, 0, 0};
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                      static_cast<xcb_window_t>(window.winId()), atom->atom,
                      atom->atom, 32, 5, hints);
}

// Qt ends the process itself (exit(1)) when the X connection breaks under
// a window that is up. While the module's application lives, that end is
// made a clean one: one note, and the process ends at once with status 1,
// without running the exit handlers under the worker's feet. A load cut
// there is a load killed: its tables as a kill leaves them (the commit
// journal puts back a half-written commit at the next start).
std::atomic<bool> g_displayInUse{false};

void EndWhenTheDisplayWent() {
  if (!g_displayInUse.load()) return;
  std::fputs(NoteLine("the display went away; kestrun ends here, its "
                      "download unfinished")
                 .c_str(),
             stderr);
  std::fflush(stderr);
  ::_exit(1);
}

// From the application's start to the window's end.
void WatchTheDisplay(bool inUse) {
  static const bool hooked = std::atexit(&EndWhenTheDisplayWent) == 0;
  g_displayInUse.store(hooked && inUse);
}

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

QtWindow::~QtWindow() {
  application_.reset();
  WatchTheDisplay(false);
}

QDialog* QtWindow::Dialog() const { return dialog_; }

int QtWindow::Run(const Work& work) {
  ProgressDialog dialog(look_, [this] { Cancel(); });
  bar_ = BarState();
  dialog_ = &dialog;
  QEventLoop loop;
  QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  dialog.winId();  // its X window, made before it is shown
  OfferNoTitleBarButtons(dialog);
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

namespace kestrun {
namespace {

// The platforms the application tries in turn: the one Qt would choose
// (QT_QPA_PLATFORM, else by the display variable set), then offscreen,
// which always starts. Qt ends a process whose only platform fails to
// start; the display can go away between QtPlatformStarts and the
// application.
std::string PlatformsToTry() {
  const char* asked = std::getenv("QT_QPA_PLATFORM");
  std::string first = asked != nullptr ? asked : "";
  if (first.empty()) {
    const char* x = std::getenv("DISPLAY");
    first = x != nullptr && x[0] != '\0' ? "xcb" : "wayland";
  }
  return first == "offscreen" ? first : first + ";offscreen";
}

// The program's arguments and "-platform LIST", kept as long as the
// application that reads them; a base of it, so that they are made first.
struct PlatformArguments {
  PlatformArguments(int argc, char** argv, const std::string& platforms) {
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
    if (words.empty()) words.emplace_back("kestrun");
    words.emplace_back("-platform");
    words.push_back(platforms);
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    count = static_cast<int>(words.size());
  }
  std::vector<std::string> words;
  std::vector<char*> pointers;
  int count = 0;
};

class FallbackApplication final : private PlatformArguments,
                                  public QApplication {
 public:
  FallbackApplication(int argc, char** argv, const std::string& platforms)
      : PlatformArguments(argc, argv, platforms),
        QApplication(count, pointers.data()) {}
};

// Qt's X platform, started on a display that goes away in the middle of
// its start, reads the replies it no longer gets and faults (a SIGSEGV in
// its screen set-up). While the application is made (before any card is
// opened) such a fault ends kestrun with status 1 and a note instead.
void EndAtAFaultInTheWindowsStart(int) {
  static constexpr char kNote[] =
      "kestrun: note: the display went away while the window started; "
      "nothing was loaded\n";
  [[maybe_unused]] const ssize_t written =
      ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
  ::_exit(1);
}

std::unique_ptr<FallbackApplication> MakeApplication(
    int argc, char** argv, const std::string& platforms) {
  struct sigaction fault {};
  fault.sa_handler = &EndAtAFaultInTheWindowsStart;
  sigemptyset(&fault.sa_mask);
  struct sigaction segv {};
  struct sigaction bus {};
  ::sigaction(SIGSEGV, &fault, &segv);
  ::sigaction(SIGBUS, &fault, &bus);
  auto application =
      std::make_unique<FallbackApplication>(argc, argv, platforms);
  ::sigaction(SIGSEGV, &segv, nullptr);
  ::sigaction(SIGBUS, &bus, nullptr);
  return application;
}

}  // namespace
}  // namespace kestrun

extern "C" __attribute__((visibility("default")))
std::unique_ptr<kestrun::ProgressWindow>
kestrun_make_qt_window(int& argc, char** argv,
                       const kestrun::WindowLook& look) {
  // Qt would end the process if it could not start its platform; the
  // program falls back to the text backend instead.
  if (!kestrun::QtPlatformStarts(argc, argv)) return nullptr;
  const std::string platforms = kestrun::PlatformsToTry();
  kestrun::WatchTheDisplay(true);
  auto application = kestrun::MakeApplication(argc, argv, platforms);
  // Offscreen when it was not asked for: the display went away meanwhile.
  if (platforms != "offscreen" &&
      QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    application.reset();
    kestrun::WatchTheDisplay(false);
    return nullptr;
  }
  return std::make_unique<kestrun::QtWindow>(std::move(application), look);
}

// The entry point has the type the program calls it by.
static_assert(std::is_same_v<decltype(&kestrun_make_qt_window),
                             kestrun::QtModuleEntry>);
