// The program's own start-up and download (RunKestrun) in the Qt window,
// offscreen: what the user sees of a download. The configuration is made
// from text, the card is the emulated one, and the bank load is a script
// that moves the bar and reports failures through the real window, or the
// real load, cancelled by Escape or Close.
// Before Qt's headers, whose `slots` keyword would rewrite a member of the
// checker's.
#include "tools/check/card_check.h"
#include "tools/check/driver_card_words.h"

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
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/exit_status.h"
#include "app/kestrun.h"
#include "bank/bank_load_test_fixture.h"
#include "card/card_rig.h"
#include "platform/registry_store.h"
#include "platform/ui/qt/qt_test_support.h"
#include "platform/control_codes.h"
#include "platform/recording_reporter.h"
#include "platform/ui/qt/qt_window.h"


namespace kestrun {
namespace {

// The runs here leave nothing in the system log.
void NoLog(const RunRecord&) {}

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

BankLoadResult ScriptedLoad(std::FILE*, ProgressControl* progress,
                            CardConnection&, ErrorReporter& errors,
                            const JournalTarget*) {
  ++g_loads;
  if (g_load && !g_load(progress, errors)) return BankLoadResult::kFailed;
  return BankLoadResult::kLoaded;
}

// The window the program makes: the test's own Qt window, which outlives
// the program's use of it.
class BorrowedWindow final : public ProgressWindow {
 public:
  explicit BorrowedWindow(QtWindow& window) : window_(window) {}
  int Run(const Work& work) override { return window_.Run(work); }
  void SetRange(int lower, int upper) override {
    window_.SetRange(lower, upper);
  }
  int SetPos(int position) override { return window_.SetPos(position); }
  void ReportError(const std::string& text) override {
    window_.ReportError(text);
  }
  void ReportNote(const std::string& text) override {
    window_.ReportNote(text);
  }
  bool Cancelled() const override { return window_.Cancelled(); }

 private:
  QtWindow& window_;
};

// Watches the window's dialog: how often it was shown and hidden, what its
// bar showed when it was hidden, and how often the bar's value changed.
class DialogWatch : public QObject {
 public:
  explicit DialogWatch(QtWindow& window) : window_(window) {
    QApplication::instance()->installEventFilter(this);
  }
  ~DialogWatch() override { QApplication::instance()->removeEventFilter(this); }

  int shows = 0;
  int hides = 0;
  int barChanges = 0;
  int barMinimum = -1, barMaximum = -1, barValue = -1;  // when hidden
  // Called on each change, while the worker's step waits for it.
  std::function<void(int)> onBarValue;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QDialog* dialog = window_.Dialog();
    if (dialog == nullptr || watched != dialog) return false;
    QProgressBar* bar = dialog->findChild<QProgressBar*>();
    if (event->type() == QEvent::Show) {
      ++shows;
      QObject::connect(bar, &QProgressBar::valueChanged, this,
                       [this](int value) {
                         ++barChanges;
                         if (onBarValue) onBarValue(value);
                       });
    } else if (event->type() == QEvent::Hide) {
      ++hides;
      barMinimum = bar->minimum();
      barMaximum = bar->maximum();
      barValue = bar->value();
    }
    return false;
  }

 private:
  QtWindow& window_;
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
    bank_ = std::filesystem::temp_directory_path() /
            ("kestrun-dialog-" + std::to_string(::getpid()) + ".bnk");
    std::ofstream(bank_).close();
  }
  void TearDown() override {
    g_load = nullptr;
    std::filesystem::remove(bank_);
  }

  // Runs the start-up and the download as the program does, with `loader`;
  // gives its exit status.
  int Run(const std::string& configuration,
          BankLoader loader = &ScriptedLoad) {
    RegistryFault fault;
    RegistryStore store = RegistryStore::Parse(configuration, &fault);
    EXPECT_EQ(fault.text, "");
    return RunKestrun({&store, &rig_.device, loader, NoLog}, [this] {
      return std::make_unique<BorrowedWindow>(window_);
    });
  }

  std::string WithBank() const {
    return std::string(kHeader) + kDevices + Zorvex(bank_.string());
  }

  QtWindow window_{MakeOffscreenApplication(), KestrunWindowLook("kestrun")};
  CardRig rig_{0x200000};
  DialogWatch watch_{window_};
  Poller first_, second_;
  std::filesystem::path bank_;
};

TEST_F(DialogOnQt, TheDialogShowsItsTextAndABarThatTheLoadMoves) {
  Gate looked, moved;
  g_load = [&](ProgressControl* progress, ErrorReporter&) {
    looked.Wait();
    progress->SetRange(0, 4);
    for (int block = 1; block <= 3; ++block) progress->SetPos(block);
    moved.Wait();
    progress->SetPos(4);
    return true;
  };
  first_.When(
      [&] {
        return window_.Dialog() != nullptr && window_.Dialog()->isVisible();
      },
      [&] {
        QDialog* dialog = window_.Dialog();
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
        QProgressBar* bar = dialog->findChild<QProgressBar*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_LE(text->geometry().bottom(), bar->geometry().top());
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);

        // No button of its own: the template's is hidden and disabled.
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
          EXPECT_FALSE(button->isVisible());
        }

        // About 200 by 65 pixels with the usual dialog font, and a small
        // window with any: wider than high, and far smaller than the screen.
        QSize size = dialog->size();
        QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_GT(size.width(), 2 * size.height());
        EXPECT_LT(size.width(), screen.width() / 2);
        QPoint offset = dialog->frameGeometry().center() - screen.center();
        EXPECT_LE(offset.manhattanLength(), 4);

        looked.Open();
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
                EXPECT_EQ(box->parentWidget(), window_.Dialog());
                EXPECT_EQ(box->windowModality(), Qt::WindowModal);
                EXPECT_TRUE(window_.Dialog()->isVisible());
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
                EXPECT_EQ(box->parentWidget(), window_.Dialog());
                box->button(QMessageBox::Ok)->click();
              });
  EXPECT_EQ(Run(std::string(kHeader) + kDevices), kExitDownloadFailed);
  EXPECT_EQ(text,
            "Error in reading Registry\n"
            "Can't open HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex key");
  EXPECT_EQ(watch_.shows, 1);
  EXPECT_EQ(watch_.hides, 1);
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

// The real load on a card laid out as it leaves the factory.
class CancelOnQt : public DialogOnQt {
 protected:
  static constexpr CardAddress kMap = 0x40000;

  void SetUp() override {
    DialogOnQt::SetUp();
    fixtures::LayOutCard(rig_.card, kMap,
                         fixtures::FactoryTable(0x200000, kMap));
  }
  void WriteBank(const fixtures::BankChunks& chunks) {
    const fixtures::BuiltBank built = fixtures::BuildBank(chunks);
    const auto& bytes = built.builder.bytes();
    std::ofstream(bank_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::uint16_t> Tables() const {
    return rig_.card.Peek(kMap, kTableWords + kBankWords);
  }
  // Runs the download with the real load; its exit status and its own
  // lines on standard error (not the Qt platform's).
  int RunLoad(std::string* errors) {
    ::testing::internal::CaptureStderr();
    const int status = Run(WithBank(), &DownloadUserBank);
    std::istringstream written(::testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(written, line);) {
      if (line.rfind("kestrun", 0) == 0) *errors += line + "\n";
    }
    return status;
  }
};

TEST_F(CancelOnQt, EscapeDuringTheUploadEndsItAtTheNextPieceCardAsItWas) {
  fixtures::BankChunks chunks;
  chunks.samp = fixtures::CountingBytes(0x20000 * 16, 3);  // four blocks
  WriteBank(chunks);
  const std::vector<std::uint16_t> before = Tables();
  bool shownAfterEscape = false;
  watch_.onBarValue = [&](int value) {
    if (value != 2) return;
    QTest::keyClick(window_.Dialog(), Qt::Key_Escape);
    shownAfterEscape = window_.Dialog()->isVisible();
  };
  std::string errors;
  EXPECT_EQ(RunLoad(&errors), kExitDownloadFailed);
  EXPECT_TRUE(shownAfterEscape);
  EXPECT_EQ(errors,
            "kestrun: note: cancelled; the bank was not loaded, and the card "
            "is as it was\n");
  EXPECT_EQ(watch_.hides, 1);
  EXPECT_EQ(watch_.barValue, 2);  // it went no further
  EXPECT_EQ(Tables(), before);
  EXPECT_EQ(rig_.card.driverMode(), 1u);
  EXPECT_EQ(rig_.device.closes, 1u);
}

// The device the program is handed: the rig's, and once the first of the
// card's tables has been written (a memory write into the control area),
// `onTableWrite` runs on the worker, inside the table writes.
class TableWriteHook final : public DeviceAccess {
 public:
  TableWriteHook(CardRig& rig, CardAddress map) : rig_(rig), map_(map) {}

  HANDLE CreateFileA(const char* path, DWORD access, DWORD share,
                     DWORD disposition, DWORD flags) override {
    return rig_.device.CreateFileA(path, access, share, disposition, flags);
  }
  bool DeviceIoControl(HANDLE device, DWORD code, const void* in,
                       DWORD inSize, void* out, DWORD outSize,
                       DWORD* returned) override {
    const bool done = rig_.device.DeviceIoControl(device, code, in, inSize,
                                                  out, outSize, returned);
    if (code == kIoctlWriteCardMemory && !fired_) {
      const CardAddress at = fixtures::MemoryWrites(rig_.device).back().address;
      if (at >= map_ && at < map_ + kControlAreaWords) {
        fired_ = true;
        onTableWrite();
      }
    }
    return done;
  }
  bool FlushFileBuffers(HANDLE device) override {
    return rig_.device.FlushFileBuffers(device);
  }
  bool CloseHandle(HANDLE device) override {
    return rig_.device.CloseHandle(device);
  }
  DWORD GetLastError() const override { return rig_.device.GetLastError(); }

  std::function<void()> onTableWrite;

 private:
  CardRig& rig_;
  CardAddress map_;
  bool fired_ = false;
};

TEST_F(CancelOnQt, CloseDuringTheTableWritesWaitsForThemToTheEnd) {
  fixtures::BankChunks chunks;
  chunks.samp = fixtures::CountingBytes(0x20000, 3);
  WriteBank(chunks);
  TableWriteHook device(rig_, kMap);
  bool shownAfterClose = false;
  device.onTableWrite = [&] {
    // A close request, handled by the window on its own thread while the
    // worker is between two table writes.
    QMetaObject::invokeMethod(
        window_.Dialog(),
        [&] {
          window_.Dialog()->close();
          shownAfterClose = window_.Dialog()->isVisible();
        },
        Qt::BlockingQueuedConnection);
  };
  RegistryFault fault;
  RegistryStore store = RegistryStore::Parse(WithBank(), &fault);
  ::testing::internal::CaptureStderr();
  const int status =
      RunKestrun({&store, &device, &DownloadUserBank, NoLog},
                 [this] { return std::make_unique<BorrowedWindow>(window_); });
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(status, kExitDownloadFailed);
  EXPECT_TRUE(shownAfterClose);
  EXPECT_TRUE(window_.Cancelled());
  EXPECT_NE(errors.find("kestrun: note: cancelled during the table writes, "
                        "which were finished first; the bank is on the "
                        "card\n"),
            std::string::npos)
      << errors;
  // The tables were written to the end: the bank is registered, and the
  // card reads as whole to the checker that kestrun-card verify runs.
  EXPECT_EQ(fixtures::BanksOnCard(rig_.card, kMap).priority(0), 10);
  EXPECT_EQ(rig_.card.driverMode(), 1u);
  EXPECT_EQ(rig_.device.closes, 1u);
  RecordingErrorReporter checkErrors;
  auto words = check::DriverCardWords::Open(rig_.Connect(&checkErrors));
  ASSERT_NE(words, nullptr);
  check::CheckReport report;
  check::CheckCard(*words, check::ReadCardView(*words), report);
  EXPECT_TRUE(report.clean()) << report.findings.size() << " findings, first: "
                              << (report.clean() ? ""
                                                 : report.findings[0].message);
}

}  // namespace
}  // namespace kestrun
