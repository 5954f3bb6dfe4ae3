// The program's own application object, dialog and worker (CKestrunApp,
// CKestrunDlg, CWinThreadKestrun) on the Qt backend, offscreen: what the user
// sees of a download. The configuration is made from text, the card is the
// emulated one, and the bank load is a script that moves the bar and reports
// failures through the real progress control and the real message boxes.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "app/exit_status.h"
#include "app/kestrun_app.h"
#include "app/kestrun_resources.h"
#include "card/card_rig.h"
#include "platform/registry_store.h"
#include "platform/ui/qt/qt_test_support.h"
#include "platform/ui/qt/qt_window_system.h"
#include "platform/ui/qt/template_dialog.h"
#include "platform/ui/recording_window_system.h"
#include "platform/ui/win_thread.h"

namespace kestrun {
namespace {

// The configuration is put together from pieces, so a test makes a fault by leaving one out:
// without kDevices the run ends in kExitDriverMissing, and without the Zorvex section it ends in
// kExitDownloadFailed.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";
constexpr char kDevices[] =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters\\Device0\\Devices]\n\"Korel40-0\"=\"\"\n\n";

// The value goes between the quotes as it is, with no escaping, so it must hold no quote or
// backslash. "ROM" makes a run that never calls the load; a file path makes one that does.
std::string Zorvex(const std::string& sound) {
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"" + sound +
         "\"\n";
}

// The bank load, played by the test: set before the worker starts, run on
// the worker.
std::function<bool(ProgressControl*, ErrorReporter&)> g_load;
// Atomic because the worker raises it while the test's own thread resets and reads it.
std::atomic<int> g_loads{0};

// Counts the call before running the script, so a load that fails is counted too. With no script
// set the load succeeds at once and leaves the bar alone.
BankLoadResult ScriptedLoad(std::FILE*, ProgressControl* progress,
                            CardConnection&, ErrorReporter& errors) {
  ++g_loads;
  if (g_load && !g_load(progress, errors)) return BankLoadResult::kFailed;
  return BankLoadResult::kLoaded;
}

// Watches the dialog windows: how often one was shown and hidden, what its
// bar showed when it was hidden, and how often the bar's value changed.
class DialogWatch : public QObject {
 public:
  // The filter sits on the application, not on a dialog, because the dialog is created later,
  // inside Run. A QApplication must therefore exist before this object does.
  DialogWatch() { QApplication::instance()->installEventFilter(this); }
  ~DialogWatch() override { QApplication::instance()->removeEventFilter(this); }

  int shows = 0;
  int hides = 0;
  int barChanges = 0;
  // The start value of -1 tells "never hidden" from a bar that was hidden at 0.
  int barMinimum = -1, barMaximum = -1, barValue = -1;  // when hidden

 protected:
  // Sees the events of every object in the application's thread and picks out the dialogs by type.
  // It returns false on each path, so the events still reach their targets and the dialog behaves
  // as it would unwatched.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<TemplateDialog*>(watched);
    if (dialog == nullptr) return false;
    QProgressBar* bar = dialog->ProgressBar(IDC_PROGRESS1);
    if (event->type() == QEvent::Show) {
      ++shows;
      // Connected on show, so only changes made after the dialog appears are counted. Each show
      // adds a connection, which makes the count exact for a dialog shown once.
      QObject::connect(bar, &QProgressBar::valueChanged, this,
                       [this] { ++barChanges; });
    } else if (event->type() == QEvent::Hide) {
      ++hides;
      // Copied now because the tests read these after Run has returned, when the bar may no longer
      // exist.
      barMinimum = bar->minimum();
      barMaximum = bar->maximum();
      barValue = bar->value();
    }
    return false;
  }
};

// The message box that is open now, or null.
QMessageBox* OpenMessageBox() {
  // The cast gives null both when nothing is modal and when the modal widget is another kind of
  // window, such as the dialog itself.
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  return box != nullptr && box->isVisible() ? box : nullptr;
}

class DialogOnQt : public ::testing::Test {
 protected:
  void SetUp() override {
    g_load = nullptr;
    g_loads = 0;
    // The process id keeps test processes running side by side from sharing, and removing, the
    // same file.
    bank_ = std::filesystem::temp_directory_path() /
            ("kestrun-dialog-" + std::to_string(::getpid()) + ".bnk");
    // An empty file is enough: it only has to exist, since ScriptedLoad ignores the file it is
    // handed.
    std::ofstream(bank_).close();
  }
  void TearDown() override {
    // Comes before g_load is cleared, because no lock guards g_load and it must not change while a
    // worker may still call it.
    EXPECT_TRUE(AfxTermThreads());
    g_load = nullptr;
    std::filesystem::remove(bank_);
  }

  // Runs the application object as the program does; gives its exit status.
  int Run(const std::string& configuration) {
    RegistryFault fault;
    RegistryStore store = RegistryStore::Parse(configuration, &fault);
    // A mistake in the test's own text would otherwise pass for a missing key and give a
    // misleading exit status.
    EXPECT_EQ(fault.text, "");
    CKestrunApp app({&store, &rig_.device, nullptr, &ScriptedLoad});
    // This name becomes the title of the message boxes; the dialog's title, "Kestrun", is
    // separate.
    app.m_strAppName = "kestrun";
    app.InitInstance();
    return app.ExitInstance();
  }

  std::string WithBank() const {
    return std::string(kHeader) + kDevices + Zorvex(bank_.string());
  }

  // The order of these members matters. The application is made while system_ is initialised, and
  // watch_ needs it to install its filter; destruction runs in reverse, so the filter is removed
  // before system_ goes.
  QtWindowSystem system_{MakeOffscreenApplication()};
  ScopedWindowSystem scoped_{&system_};
  CardRig rig_;
  DialogWatch watch_;
  Poller first_, second_;
  std::filesystem::path bank_;
};

// Two gates stop the worker at known points so that the bar can be checked without a race: first
// untouched at 0 of 0 to 100, then at 3 of 0 to 4. The last step to 4 is read from what watch_ saw
// at the hide.
TEST_F(DialogOnQt, TheDialogShowsItsTextAndABarThatTheLoadMoves) {
  Gate looked, moved;
  g_load = [&](ProgressControl* progress, ErrorReporter&) {
    // Without this wait the range could already be 0 to 4 when the first checks expect 0 to 100.
    looked.Wait();
    progress->SetRange(0, 4);
    for (int block = 1; block <= 3; ++block) progress->SetPos(block);
    // Holds the bar at 3; otherwise it could reach 4 before the second poller ever saw 3.
    moved.Wait();
    progress->SetPos(4);
    return true;
  };
  // Set up before Run, which does not return until the dialog has closed.
  first_.When(
      [&] {
        return system_.ActiveDialog() != nullptr &&
               system_.ActiveDialog()->isVisible();
      },
      [&] {
        TemplateDialog* dialog = system_.ActiveDialog();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Kestrun"));
        Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));

        QLabel* text = nullptr;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
          if (label->text() == QStringLiteral("Downloading Bank in Ram"))
            text = label;
        }
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isVisible());
        QProgressBar* bar = dialog->ProgressBar(IDC_PROGRESS1);
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->isVisible());
        // Y grows downwards, so this puts the text above the bar.
        EXPECT_LE(text->geometry().bottom(), bar->geometry().top());
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);

        auto buttons = dialog->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("Annuler"));
        // The template's button exists but is hidden and disabled, so it offers the user no way to
        // cancel.
        EXPECT_FALSE(buttons[0]->isVisible());
        EXPECT_FALSE(buttons[0]->isEnabled());

        // About 200 by 65 pixels with the usual dialog font, and a small
        // window with any: wider than high, and far smaller than the screen.
        QSize size = dialog->size();
        QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_GT(size.width(), 2 * size.height());
        EXPECT_LT(size.width(), screen.width() / 2);
        QPoint offset = dialog->frameGeometry().center() - screen.center();
        // The length is |dx| + |dy|, so an offset of (2, -2) gives 4 and passes, while (3, 2)
        // gives 5 and fails.
        EXPECT_LE(offset.manhattanLength(), 4);

        looked.Open();
        // The bar is captured by value because the local pointer is gone once this action returns,
        // while the gates live in the test body until Run is over.
        second_.When([bar] { return bar->value() == 3; },
                     [&, bar] {
                       EXPECT_EQ(bar->minimum(), 0);
                       EXPECT_EQ(bar->maximum(), 4);
                       moved.Open();
                     });
      });

  EXPECT_EQ(Run(WithBank()), kExitDownloaded);
  EXPECT_EQ(g_loads, 1);
  EXPECT_EQ(watch_.shows, 1);
  EXPECT_EQ(watch_.hides, 1);
  EXPECT_EQ(watch_.barValue, 4);
}

TEST_F(DialogOnQt, AFailureIsOneBoxOverTheDialogAndTheWorkerWaitsForOk) {
  std::atomic<bool> clicked{false};
  std::atomic<bool> returnedBeforeClick{false};
  g_load = [&](ProgressControl*, ErrorReporter& errors) {
    errors.ReportError("The bank file holds no IMAP chunk");
    // Read straight after ReportError returns: if the call did not wait for the box, clicked would
    // still be false here and the flag would become true.
    returnedBeforeClick = !clicked;
    return false;
  };
  int boxes = 0;
  first_.When([] { return OpenMessageBox() != nullptr; },
              [&] {
                QMessageBox* box = OpenMessageBox();
                ++boxes;
                EXPECT_EQ(box->windowTitle(), QStringLiteral("kestrun"));
                EXPECT_EQ(box->text(),
                          QStringLiteral("The bank file holds no IMAP chunk"));
                EXPECT_EQ(box->icon(), QMessageBox::Warning);
                EXPECT_EQ(box->buttons().size(), 1);
                EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
                EXPECT_EQ(box->parentWidget(), system_.ActiveDialog());
                EXPECT_EQ(box->windowModality(), Qt::WindowModal);
                EXPECT_TRUE(system_.ActiveDialog()->isVisible());
                // Set before the click, because the click lets the worker go on and it reads the
                // flag at once.
                clicked = true;
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
              });

  EXPECT_EQ(Run(WithBank()), kExitDownloadFailed);
  EXPECT_EQ(boxes, 1);
  EXPECT_FALSE(returnedBeforeClick);
  EXPECT_EQ(watch_.hides, 1);
  // The worker went on to the end: mode restored, card closed.
  EXPECT_EQ(rig_.card.driverMode(), 1u);
  EXPECT_EQ(rig_.device.closes, 1u);
}

TEST_F(DialogOnQt, AMissingBankKeyIsToldOverTheDialogWhichClosesAfterOk) {
  std::string text;
  first_.When([] { return OpenMessageBox() != nullptr; },
              [&] {
                QMessageBox* box = OpenMessageBox();
                text = box->text().toStdString();
                EXPECT_EQ(box->parentWidget(), system_.ActiveDialog());
                box->button(QMessageBox::Ok)->click();
              });
  EXPECT_EQ(Run(std::string(kHeader) + kDevices), kExitDownloadFailed);
  EXPECT_EQ(text,
            "Error in reading Registry\n"
            "Can't open HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex key");
  EXPECT_EQ(watch_.shows, 1);
  EXPECT_EQ(watch_.hides, 1);
  // The card was never opened, so the missing key is found before the hardware is touched.
  EXPECT_TRUE(rig_.device.opens.empty());
}

// With "ROM" the card is still opened and closed once, but the load is not called, so the bar
// keeps its first range and value.
TEST_F(DialogOnQt, RomLeavesTheBarUntouchedAndTheDialogClosesOnce) {
  EXPECT_EQ(Run(std::string(kHeader) + kDevices + Zorvex("ROM")),
            kExitDownloaded);
  EXPECT_EQ(g_loads, 0);
  EXPECT_EQ(watch_.shows, 1);
  EXPECT_EQ(watch_.hides, 1);
  EXPECT_EQ(watch_.barChanges, 0);
  EXPECT_EQ(watch_.barMinimum, 0);
  EXPECT_EQ(watch_.barMaximum, 100);
  EXPECT_EQ(watch_.barValue, 0);
  EXPECT_EQ(rig_.device.closes, 1u);
}

TEST_F(DialogOnQt, WithoutTheDriverNoWindowIsShown) {
  EXPECT_EQ(Run(std::string(kHeader) + Zorvex("ROM")), kExitDriverMissing);
  EXPECT_EQ(watch_.shows, 0);
  // Wider than the count above, which sees only TemplateDialog: a message box or a hidden
  // top-level window left behind would fail here too.
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
  EXPECT_TRUE(rig_.device.opens.empty());
}

}  // namespace
}  // namespace kestrun
