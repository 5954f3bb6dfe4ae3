/*
 * Runs two small thread classes through AfxBeginThread and checks exit codes, hand-over and
 * disposal. Run writes to g_seen on the new thread, and the test reads it only after WaitForExit
 * has joined that thread, or when the body never ran, so it needs no lock. The fixture clears
 * g_seen before each test and collects the threads after it.
 */
#include "platform/ui/win_thread.h"

#include <gtest/gtest.h>

#include "platform/ui/win_app.h"
#include "platform/ui/wnd.h"

namespace kestrun {
namespace {

// What the test threads saw, written by them and read after they ended.
struct Seen {
  int handedOver = 0;
  bool ran = false;
  CWinThread* self = nullptr;
  CWnd* mainWindow = nullptr;
};
Seen g_seen;

// A thread class with a value handed over between begin and resume.
class HandOverThread : public CWinThread {
 public:
  static const CRuntimeClass classHandOverThread;
  const CRuntimeClass* GetRuntimeClass() const override {
    return &classHandOverThread;
  }
  BOOL InitInstance() override { return TRUE; }
  // AfxGetThread is asked here because its answer depends on the calling thread.
  int Run() override {
    g_seen.ran = true;
    g_seen.handedOver = m_value;
    g_seen.self = AfxGetThread();
    g_seen.mainWindow = AfxGetMainWnd();
    // The sum shows in the exit code whether the hand-over worked: a value of 2 gives 42, the
    // default 0 gives 40.
    return 40 + m_value;
  }
  int m_value = 0;
};
const CRuntimeClass HandOverThread::classHandOverThread = {
    "HandOverThread", &CWinThread::classCWinThread,
    []() -> std::unique_ptr<CWinThread> {
      return std::make_unique<HandOverThread>();
    }};

// Run would give 1 and ExitInstance gives 7, so the exit code tells which of them ended the
// thread. AfxBeginThread works from the record passed to it, so GetRuntimeClass need not be
// overridden.
class FailingInitThread : public CWinThread {
 public:
  static const CRuntimeClass classFailingInitThread;
  BOOL InitInstance() override { return FALSE; }
  int Run() override {
    g_seen.ran = true;
    return 1;
  }
  int ExitInstance() override { return 7; }
};
const CRuntimeClass FailingInitThread::classFailingInitThread = {
    "FailingInitThread", &CWinThread::classCWinThread,
    []() -> std::unique_ptr<CWinThread> {
      return std::make_unique<FailingInitThread>();
    }};

class WinThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = Seen(); }
  // Fails when a body is still running, so a test must leave its threads ended or suspended.
  // Thread pointers are dangling after this call.
  void TearDown() override { EXPECT_TRUE(AfxTermThreads()); }
};

TEST_F(WinThreadTest, ASuspendedThreadSeesWhatWasHandedOverBeforeItWasResumed) {
  CWinThread* thread = AfxBeginThread(&HandOverThread::classHandOverThread,
                                      THREAD_PRIORITY_NORMAL, 0,
                                      CREATE_SUSPENDED);
  ASSERT_NE(thread, nullptr);
  // The cast holds because the class's creator makes a HandOverThread. The write cannot race with
  // Run, as the body has not begun.
  static_cast<HandOverThread*>(thread)->m_value = 2;
  // The result is the count before the call: 1 becomes 0, and the body starts.
  EXPECT_EQ(thread->ResumeThread(), 1u);
  int exitCode = 0;
  ASSERT_TRUE(thread->WaitForExit(&exitCode));
  EXPECT_EQ(exitCode, 42);
  EXPECT_EQ(g_seen.handedOver, 2);
  EXPECT_EQ(g_seen.self, thread);
  // The object is still valid after its thread has ended, since it is deleted only in
  // AfxTermThreads.
  EXPECT_EQ(thread->ResumeThread(), 0u);  // not suspended any more
}

TEST_F(WinThreadTest, AThreadBegunWithoutSuspensionRuns) {
  CWinThread* thread = AfxBeginThread(&HandOverThread::classHandOverThread);
  ASSERT_NE(thread, nullptr);
  int exitCode = 0;
  ASSERT_TRUE(thread->WaitForExit(&exitCode));
  EXPECT_EQ(exitCode, 40);
  EXPECT_TRUE(g_seen.ran);
}

TEST_F(WinThreadTest, AFailedInitInstanceEndsWithExitInstancesCode) {
  CWinThread* thread =
      AfxBeginThread(&FailingInitThread::classFailingInitThread);
  ASSERT_NE(thread, nullptr);
  int exitCode = 0;
  ASSERT_TRUE(thread->WaitForExit(&exitCode));
  EXPECT_EQ(exitCode, 7);
  EXPECT_FALSE(g_seen.ran);
}

TEST_F(WinThreadTest, AThreadNeverResumedIsLetGoWithoutRunning) {
  CWinThread* thread = AfxBeginThread(&HandOverThread::classHandOverThread,
                                      THREAD_PRIORITY_NORMAL, 0,
                                      CREATE_SUSPENDED);
  ASSERT_NE(thread, nullptr);
  int exitCode = -1;
  EXPECT_FALSE(thread->WaitForExit(&exitCode));  // would wait for ever
  // The starting value -1 shows that a refused wait leaves the caller's variable alone.
  EXPECT_EQ(exitCode, -1);
  // Deletes the object, so `thread` must not be used below; the call in TearDown then finds an
  // empty list and also gives true.
  EXPECT_TRUE(AfxTermThreads());
  EXPECT_FALSE(g_seen.ran);
}

TEST_F(WinThreadTest, TheThreadTakesTheApplicationsMainWindowWhenBegun) {
  CWinApp app("test");
  CWnd window;
  app.m_pMainWnd = &window;
  CWinThread* thread = AfxBeginThread(&HandOverThread::classHandOverThread,
                                      THREAD_PRIORITY_NORMAL, 0,
                                      CREATE_SUSPENDED);
  ASSERT_NE(thread, nullptr);
  // Cleared between begin and resume: a thread that looked at the application only once it ran
  // would see null instead of &window.
  app.m_pMainWnd = nullptr;  // later changes are the application's own
  thread->ResumeThread();
  ASSERT_TRUE(thread->WaitForExit(nullptr));
  EXPECT_EQ(g_seen.mainWindow, &window);
  EXPECT_EQ(AfxGetMainWnd(), nullptr);  // this thread asks the application
}

TEST_F(WinThreadTest, AClassWithoutDynamicCreationGivesNoThread) {
  // The base class has a null creator function; this call and the next are refused before an
  // object or a thread is made.
  EXPECT_EQ(AfxBeginThread(&CWinThread::classCWinThread), nullptr);
  EXPECT_EQ(AfxBeginThread(nullptr), nullptr);
}

}  // namespace
}  // namespace kestrun
