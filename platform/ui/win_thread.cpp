/*
 * Creates, runs and disposes of thread objects. AfxBeginThread makes an object through its runtime
 * class, starts a thread that calls Body, and keeps the object in g_threads. Body stores the exit
 * code and the finished flag under m_mutex; WaitForExit joins before it reads the code, and
 * AfxTermThreads uses Done to pick the objects it can delete.
 */
#include "platform/ui/win_thread.h"

#include <utility>
#include <vector>

#include "platform/ui/win_app.h"

namespace kestrun {
namespace {

// Set only while Body runs its virtual calls, so AfxGetThread gives null on the main thread.
thread_local CWinThread* t_currentThread = nullptr;

// The thread objects the framework owns, in the order they were begun.
std::mutex g_threadsMutex;
std::vector<std::unique_ptr<CWinThread>> g_threads;

}  // namespace

const CRuntimeClass CWinThread::classCWinThread = {"CWinThread", nullptr,
                                                   nullptr};

// By now the derived part is already destroyed, so a body that started here would call the base
// versions. m_abandoned must therefore be set before the thread is resumed.
CWinThread::~CWinThread() {
  if (m_thread == nullptr) return;
  if (m_thread->IsSuspended()) {
    // Never resumed: the body is let go without running.
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_abandoned = true;
    }
    // One Resume lowers the count by one, so a higher count takes several turns; the failure value
    // ends the loop.
    while (m_thread->IsSuspended()) {
      if (m_thread->Resume() == 0xFFFFFFFFu) break;
    }
  }
  m_thread->Join();
}

const CRuntimeClass* CWinThread::GetRuntimeClass() const {
  return &classCWinThread;
}

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::Run() { return ExitInstance(); }

int CWinThread::ExitInstance() { return 0; }

DWORD CWinThread::ResumeThread() {
  if (m_thread == nullptr) return 0xFFFFFFFFu;
  return m_thread->Resume();
}

bool CWinThread::WaitForExit(int* exitCode) {
  if (m_thread == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread->IsSuspended() && !m_finished) return false;
  }
  // Joined without m_mutex held: Body needs that mutex to store its result, and would deadlock
  // with this wait.
  m_thread->Join();
  if (exitCode != nullptr) *exitCode = m_exitCode;
  return true;
}

void CWinThread::Body() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_abandoned) return;  // let go without ever being resumed
  }
  t_currentThread = this;
  int exitCode = InitInstance() ? Run() : ExitInstance();
  t_currentThread = nullptr;
  // Done can turn true while this thread is still returning; the destructor's Join covers that gap
  // before the mutex goes away.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_exitCode = exitCode;
  m_finished = true;
}

bool CWinThread::Done() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_finished || m_thread == nullptr || m_thread->IsSuspended();
}

CWinThread* AfxBeginThread(const CRuntimeClass* runtimeClass, int, UINT,
                           DWORD createFlags) {
  if (runtimeClass == nullptr || runtimeClass->m_pfnCreateObject == nullptr) {
    return nullptr;
  }
  std::unique_ptr<CWinThread> thread = runtimeClass->m_pfnCreateObject();
  if (thread == nullptr) return nullptr;
  CWinApp* app = AfxGetApp();
  // Set before the thread starts, so the body can read it without a lock.
  thread->m_pMainWnd = app != nullptr ? app->m_pMainWnd : nullptr;
  // Taken before the move into g_threads below; the object itself stays where it is. An
  // unsuspended body may already have ended by then.
  CWinThread* result = thread.get();
  thread->m_thread = SuspendableThread::Start(
      [result] { result->Body(); }, (createFlags & CREATE_SUSPENDED) != 0);
  if (thread->m_thread == nullptr) return nullptr;  // no thread could start
  std::lock_guard<std::mutex> lock(g_threadsMutex);
  g_threads.push_back(std::move(thread));
  return result;
}

CWinThread* AfxGetThread() { return t_currentThread; }

bool AfxTermThreads() {
  // Lives outside the locked block, so the joins in the destructors happen after g_threadsMutex is
  // released.
  std::vector<std::unique_ptr<CWinThread>> finished;
  bool noneLeft = true;
  {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    std::vector<std::unique_ptr<CWinThread>> running;
    for (std::unique_ptr<CWinThread>& thread : g_threads) {
      if (thread->Done()) {
        finished.push_back(std::move(thread));
      } else {
        running.push_back(std::move(thread));
      }
    }
    noneLeft = running.empty();
    g_threads = std::move(running);
  }
  finished.clear();  // each destructor lets its thread go or waits for it
  return noneLeft;
}

}  // namespace kestrun
