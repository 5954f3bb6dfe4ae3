#include "platform/ui/qt/qt_window_system.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ui/dialog.h"
#include "platform/ui/progress_ctrl.h"
#include "platform/ui/qt/qt_test_support.h"
#include "platform/ui/qt/template_dialog.h"
#include "platform/ui/recording_window_system.h"

namespace kestrun {
namespace {

constexpr int kBarId = 1000;
constexpr UINT kNotice = WM_USER + 1;  // closes the dialog
constexpr UINT kPoke = WM_USER + 10;   // answers wParam + 1

const DialogTemplate& Resource() {
  static const DialogTemplate resource = [] {
    DialogTemplate r;
    r.id = 102;
    r.caption = "Kestrun";
    r.width = 133;
    r.height = 39;
    r.controls.push_back({IDCANCEL, ControlKind::kPushButton, "Annuler", 39, 33,
                          50, 6, false, false});
    r.controls.push_back(
        {kBarId, ControlKind::kProgressBar, "", 15, 16, 102, 11});
    r.controls.push_back({IDC_STATIC, ControlKind::kStaticText,
                          "Downloading Bank in Ram", 16, 2, 100, 12});
    return r;
  }();
  return resource;
}

// A dialog like the loader's, on the framework classes: its bar bound by the
// data exchange, a worker thread started in OnInitDialog that runs a script,
// and handlers that count what reached them.
class WorkerDialog : public CDialog {
 public:
  using Script = std::function<void(WorkerDialog&)>;
  explicit WorkerDialog(Script worker, Script onInit = nullptr)
      : CDialog(Resource()),
        worker_(std::move(worker)),
        onInit_(std::move(onInit)) {}
  ~WorkerDialog() override { JoinWorker(); }

  void JoinWorker() {
    if (thread_.joinable()) thread_.join();
  }

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    guiThread = std::this_thread::get_id();
    if (onInit_) onInit_(*this);
    if (worker_) thread_ = std::thread([this] { worker_(*this); });
    return TRUE;
  }
  LRESULT OnNotice(WPARAM, LPARAM) {
    ++notices;
    OnOK();
    return 0;
  }
  LRESULT OnPoke(WPARAM wParam, LPARAM) {
    ++pokes;
    pokedOnGuiThread = std::this_thread::get_id() == guiThread;
    return static_cast<LRESULT>(wParam) + 1;
  }

  CProgressCtrl m_progress;
  std::thread::id guiThread;
  std::atomic<int> notices{0};
  std::atomic<int> pokes{0};
  std::atomic<bool> pokedOnGuiThread{false};

 protected:
  const MessageMap* GetMessageMap() const override {
    static const MessageMapEntry entries[] = {
        {kNotice, &MessageHandler<WorkerDialog, &WorkerDialog::OnNotice>},
        {kPoke, &MessageHandler<WorkerDialog, &WorkerDialog::OnPoke>},
    };
    static const MessageMap map{nullptr, entries, 2};
    return &map;
  }
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, kBarId, m_progress);
  }

 private:
  Script worker_;
  Script onInit_;
  std::thread thread_;
};

class QtWindowSystemTest : public ::testing::Test {
 protected:
  // Runs `check` on the GUI thread once the modal loop has started.
  void WhileRunning(std::function<void()> check) {
    QTimer::singleShot(0, std::move(check));
  }

  QtWindowSystem system_{MakeOffscreenApplication()};
  ScopedWindowSystem scoped_{&system_};
  Poller poller_;
};

TEST_F(QtWindowSystemTest, TheWorkersRangeAndPositionReachTheBar) {
  Gate checked;
  std::atomic<int> previous{-1};
  WorkerDialog dialog([&](WorkerDialog& self) {
    self.m_progress.SetRange(0, 5);
    self.m_progress.SetPos(2);
    previous = self.m_progress.SetPos(3);
    checked.Wait();
    self.PostMessage(kNotice);
  });
  WhileRunning([&] {
    TemplateDialog* window = system_.ActiveDialog();
    ASSERT_NE(window, nullptr);
    QProgressBar* bar = window->ProgressBar(kBarId);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 3; }));
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 5);
    checked.Open();
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  // The reply came back across the threads: the position before 3.
  EXPECT_EQ(previous, 2);
  EXPECT_EQ(dialog.m_progress.GetState(), (ProgressState{0, 5, 3}));
}

TEST_F(QtWindowSystemTest,
       ASendFromTheWorkerIsHandledOnTheGuiThreadBeforeItReturns) {
  std::atomic<LRESULT> reply{0};
  std::atomic<int> pokesSeenByWorker{-1};
  WorkerDialog dialog([&](WorkerDialog& self) {
    reply = self.SendMessage(kPoke, 41);
    pokesSeenByWorker = self.pokes.load();
    self.PostMessage(kNotice);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(reply, 42);
  EXPECT_EQ(pokesSeenByWorker, 1);
  EXPECT_TRUE(dialog.pokedOnGuiThread);
}

TEST_F(QtWindowSystemTest, ASendFromTheGuiThreadItselfIsAPlainCall) {
  LRESULT reply = 0;
  WorkerDialog dialog(nullptr, [&](WorkerDialog& self) {
    reply = self.SendMessage(kPoke, 6);
    self.PostMessage(kNotice);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(reply, 7);
  EXPECT_EQ(dialog.pokes, 1);
}

TEST_F(QtWindowSystemTest,
       TheNoticeClosesTheDialogOnceAndWhatFollowsItIsDropped) {
  std::atomic<LRESULT> lateReply{-1};
  WorkerDialog dialog([&](WorkerDialog& self) {
    self.PostMessage(kNotice);
    self.PostMessage(kNotice);
    lateReply = self.SendMessage(kPoke, 1);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  dialog.JoinWorker();
  EXPECT_EQ(dialog.notices, 1);
  // The send queued behind the notice never reached the dialog, and its
  // sender was not left waiting.
  EXPECT_EQ(dialog.pokes, 0);
  EXPECT_EQ(lateReply, 0);
  EXPECT_EQ(system_.ActiveDialog(), nullptr);
  // With no loop running, nothing is taken.
  EXPECT_FALSE(system_.PostMessage(dialog, kNotice, 0, 0));
  EXPECT_EQ(system_.SendMessage(dialog, kPoke, 1, 0), 0);
  EXPECT_EQ(dialog.pokes, 0);
}

// The message box that is open now, or null.
QMessageBox* OpenMessageBox() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  return box != nullptr && box->isVisible() ? box : nullptr;
}

TEST_F(QtWindowSystemTest,
       AMessageBoxFromTheWorkerIsModalOverTheDialogAndHoldsTheWorker) {
  std::atomic<int> button{0};
  std::atomic<bool> clicked{false};
  std::atomic<bool> returnedBeforeClick{false};
  WorkerDialog dialog([&](WorkerDialog& self) {
    button = system_.MessageBox(&self, "Unable to open the device\n", "kestrun",
                                MB_OK | MB_ICONEXCLAMATION);
    returnedBeforeClick = !clicked;
    self.PostMessage(kNotice);
  });
  poller_.When(
      [] { return OpenMessageBox() != nullptr; },
      [&] {
        QMessageBox* box = OpenMessageBox();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("kestrun"));
        EXPECT_EQ(box->text(), QStringLiteral("Unable to open the device\n"));
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->standardButtons(),
                  QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->parentWidget(), system_.ActiveDialog());
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(system_.ActiveDialog()->isVisible());
        clicked = true;
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
      });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  dialog.JoinWorker();
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(returnedBeforeClick);
  EXPECT_EQ(button, IDOK);
  EXPECT_EQ(dialog.notices, 1);
}

TEST_F(QtWindowSystemTest, AMessageBoxOnTheGuiThreadRunsInPlace) {
  int button = 0;
  WorkerDialog dialog(nullptr, [&](WorkerDialog& self) {
    // As when the worker cannot be started: a box, then the end.
    button = system_.MessageBox(&self, "Unable to start the download",
                                "kestrun", MB_OK | MB_ICONEXCLAMATION);
    self.EndDialog(IDCANCEL);
  });
  poller_.When([] { return OpenMessageBox() != nullptr; },
               [&] {
                 QMessageBox* box = OpenMessageBox();
                 EXPECT_EQ(box->parentWidget(), system_.ActiveDialog());
                 EXPECT_EQ(box->text(),
                           QStringLiteral("Unable to start the download"));
                 box->button(QMessageBox::Ok)->click();
               });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(button, IDOK);
}

TEST_F(QtWindowSystemTest, AMessageBoxWithNoDialogRunningGoesToStandardError) {
  std::atomic<int> button{0};
  ::testing::internal::CaptureStderr();
  std::thread worker([&] {
    button = system_.MessageBox(nullptr, "Unable to open the device\n",
                                "kestrun", MB_OK | MB_ICONEXCLAMATION);
  });
  worker.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kestrun: Unable to open the device\n");
  EXPECT_EQ(button, IDOK);
}

TEST_F(QtWindowSystemTest, OnlyOneModalDialogRunsAtATime) {
  INT_PTR nested = 0;
  WorkerDialog dialog(nullptr, [&](WorkerDialog& self) {
    WorkerDialog other(nullptr);
    nested = other.DoModal();
    self.PostMessage(kNotice);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(nested, -1);
}

TEST_F(QtWindowSystemTest, EndingInOnInitDialogReturnsWithoutShowingTheWindow) {
  // Counts the dialog windows that become visible.
  class ShowCounter : public QObject {
   public:
    int shows = 0;

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show &&
          qobject_cast<TemplateDialog*>(watched) != nullptr) {
        ++shows;
      }
      return false;
    }
  } counter;
  QApplication::instance()->installEventFilter(&counter);

  WorkerDialog ended(nullptr,
                     [](WorkerDialog& self) { self.EndDialog(IDCANCEL); });
  EXPECT_EQ(ended.DoModal(), IDCANCEL);
  EXPECT_EQ(counter.shows, 0);
  EXPECT_EQ(ended.notices, 0);

  // The same count sees a dialog that runs.
  WorkerDialog shown(nullptr,
                     [](WorkerDialog& self) { self.PostMessage(kNotice); });
  EXPECT_EQ(shown.DoModal(), IDOK);
  EXPECT_EQ(counter.shows, 1);
  QApplication::instance()->removeEventFilter(&counter);
}

TEST_F(QtWindowSystemTest, TheDialogRunsFromAnotherThreadNever) {
  WorkerDialog dialog(nullptr);
  INT_PTR result = 0;
  std::thread other([&] { result = system_.RunModal(dialog, Resource()); });
  other.join();
  EXPECT_EQ(result, -1);
}

TEST_F(QtWindowSystemTest, ASecondDialogRunsAfterTheFirstHasClosed) {
  for (int round = 0; round < 2; ++round) {
    WorkerDialog dialog([](WorkerDialog& self) {
      self.m_progress.SetRange(0, 2);
      self.m_progress.SetPos(1);
      self.PostMessage(kNotice);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK) << round;
    dialog.JoinWorker();
    EXPECT_EQ(dialog.m_progress.GetState(), (ProgressState{0, 2, 1})) << round;
    EXPECT_EQ(dialog.notices, 1) << round;
  }
}

}  // namespace
}  // namespace kestrun
