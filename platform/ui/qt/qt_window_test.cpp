// The Qt window on the offscreen platform: what the user sees, what the
// worker's calls do to it, and cancelling.
#include "platform/ui/qt/qt_window.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/qt/qt_test_support.h"

namespace kestrun {
namespace {

WindowLook Look() {
  WindowLook look;
  look.caption = "Kestrun";
  look.text = "Downloading Bank in Ram";
  look.appName = "kestrun";
  return look;
}

QProgressBar* BarOf(QDialog* dialog) {
  return dialog->findChild<QProgressBar*>();
}

// The message box that is open now, or null.
QMessageBox* OpenMessageBox() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  return box != nullptr && box->isVisible() ? box : nullptr;
}

// Runs `read` on the GUI thread and gives its result, from the worker.
template <class Read>
auto OnGui(QtWindow& window, Read read) {
  decltype(read()) value{};
  QMetaObject::invokeMethod(
      window.Dialog(), [&] { value = read(); }, Qt::BlockingQueuedConnection);
  return value;
}

class QtWindowTest : public ::testing::Test {
 protected:
  QtWindow window_{MakeOffscreenApplication(), Look()};
  Poller first_, second_;
};

TEST_F(QtWindowTest, ShowsTheCaptionTheTextAndABarBeforeTheWorkerStarts) {
  bool lookedAtStart = false;
  EXPECT_EQ(window_.Run([&] {
    // The window and its bar exist, and show, before the work begins.
    lookedAtStart = OnGui(window_, [&] {
      QDialog* dialog = window_.Dialog();
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Kestrun"));
      Qt::WindowFlags flags = dialog->windowFlags();
      EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
      EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
      EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
      EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
      EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
      auto labels = dialog->findChildren<QLabel*>();
      EXPECT_EQ(labels.size(), 1);
      QProgressBar* bar = BarOf(dialog);
      if (labels.size() != 1 || bar == nullptr) return false;
      EXPECT_EQ(labels[0]->text(), QStringLiteral("Downloading Bank in Ram"));
      EXPECT_TRUE(labels[0]->alignment().testFlag(Qt::AlignHCenter));
      EXPECT_LE(labels[0]->geometry().bottom(), bar->geometry().top());
      EXPECT_EQ(bar->minimum(), 0);
      EXPECT_EQ(bar->maximum(), 100);
      EXPECT_EQ(bar->value(), 0);
      EXPECT_FALSE(bar->isTextVisible());
      EXPECT_TRUE(dialog->findChildren<QPushButton*>().isEmpty());
      // A small window, wider than high, centred on the screen.
      QSize size = dialog->size();
      QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
      EXPECT_GT(size.width(), 2 * size.height());
      EXPECT_LT(size.width(), screen.width() / 2);
      QPoint offset = dialog->frameGeometry().center() - screen.center();
      EXPECT_LE(offset.manhattanLength(), 4);
      return true;
    });
    return 5;
  }),
            5);
  EXPECT_TRUE(lookedAtStart);
  EXPECT_EQ(window_.Dialog(), nullptr);  // closed on the work's end
}

TEST_F(QtWindowTest, EachStepHasReachedTheBarWhenTheWorkersCallReturns) {
  std::vector<int> seenAtReturn;
  std::vector<int> previous;
  int minimum = -1, maximum = -1;
  window_.Run([&] {
    window_.SetRange(0, 4);
    for (int block = 1; block <= 4; ++block) {
      previous.push_back(window_.SetPos(block));
      seenAtReturn.push_back(
          OnGui(window_, [&] { return BarOf(window_.Dialog())->value(); }));
    }
    minimum = OnGui(window_, [&] { return BarOf(window_.Dialog())->minimum(); });
    maximum = OnGui(window_, [&] { return BarOf(window_.Dialog())->maximum(); });
    return 0;
  });
  EXPECT_EQ(seenAtReturn, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(previous, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, 4);
}

TEST_F(QtWindowTest, ARangeWithoutSpanShowsAnEmptyBarNotABusyOne) {
  std::pair<int, int> shown;
  window_.Run([&] {
    window_.SetRange(3, 3);
    window_.SetPos(3);
    shown = OnGui(window_, [&] {
      QProgressBar* bar = BarOf(window_.Dialog());
      return std::make_pair(bar->maximum() - bar->minimum(), bar->value());
    });
    return 0;
  });
  EXPECT_EQ(shown, std::make_pair(1, 0));
}

TEST_F(QtWindowTest, AMessageBoxOverTheWindowBlocksTheWorkerUntilOk) {
  std::atomic<bool> clicked{false};
  bool returnedBeforeClick = true;
  int boxes = 0;
  first_.When([] { return OpenMessageBox() != nullptr; }, [&] {
    QMessageBox* box = OpenMessageBox();
    ++boxes;
    EXPECT_EQ(box->windowTitle(), QStringLiteral("kestrun"));
    EXPECT_EQ(box->text(), QStringLiteral("Unable to switch in UART mode"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
    EXPECT_EQ(box->parentWidget(), window_.Dialog());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(window_.Dialog()->isVisible());
    // The worker still waits a while later.
    QTest::qWait(50);
    clicked = true;
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  EXPECT_EQ(window_.Run([&] {
    window_.ReportError("Unable to switch in UART mode");
    returnedBeforeClick = !clicked;
    return 1;
  }),
            1);
  EXPECT_EQ(boxes, 1);
  EXPECT_FALSE(returnedBeforeClick);
  EXPECT_FALSE(window_.Cancelled());
}

TEST_F(QtWindowTest, EscapeAndCloseCancelButTheWindowStaysUntilTheWorkEnds) {
  std::atomic<bool> release{false};
  bool stillShownAfterEscape = false;
  bool cancelledByEscape = false;
  bool stillShownAfterClose = false;
  first_.When([&] { return window_.Dialog() != nullptr; }, [&] {
    QTest::keyClick(window_.Dialog(), Qt::Key_Escape);
    stillShownAfterEscape = window_.Dialog()->isVisible();
    cancelledByEscape = window_.Cancelled();
    window_.Dialog()->close();
    stillShownAfterClose = window_.Dialog()->isVisible();
    release = true;
  });
  bool cancelledInWork = false;
  const auto start = std::chrono::steady_clock::now();
  window_.Run([&] {
    while (!release &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cancelledInWork = window_.Cancelled();
    // Still open: the work decides when the window goes.
    return OnGui(window_, [&] { return window_.Dialog()->isVisible(); }) ? 1
                                                                         : 0;
  });
  EXPECT_TRUE(stillShownAfterEscape);
  EXPECT_TRUE(cancelledByEscape);
  EXPECT_TRUE(stillShownAfterClose);
  EXPECT_TRUE(cancelledInWork);
  EXPECT_TRUE(window_.Cancelled());
}

TEST_F(QtWindowTest, ACloseRequestAloneCancels) {
  first_.When([&] { return window_.Dialog() != nullptr; },
              [&] { window_.Dialog()->close(); });
  window_.Run([&] {
    const auto start = std::chrono::steady_clock::now();
    while (!window_.Cancelled() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  });
  EXPECT_TRUE(window_.Cancelled());
}

TEST_F(QtWindowTest, ASecondRunShowsTheWindowAgain) {
  EXPECT_EQ(window_.Run([] { return 1; }), 1);
  EXPECT_EQ(window_.Run([&] {
    return OnGui(window_, [&] { return BarOf(window_.Dialog())->value(); });
  }),
            0);
}

}  // namespace
}  // namespace kestrun
