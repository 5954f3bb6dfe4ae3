#include "platform/ui/win_thread.h"

#include <system_error>
#include <utility>
#include <vector>

#include "platform/ui/win_app.h"

namespace kestrun {
namespace {

thread_local CWinThread* t_currentThread = nullptr;

// The thread objects the framework owns, in the order they were begun.
std::mutex g_threadsMutex;
std::vector<std::unique_ptr<CWinThread>> g_threads;

}  // namespace

const CRuntimeClass CWinThread::classCWinThread = {"CWinThread", nullptr,
                                                   nullptr};

CWinThread::~CWinThread() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_abandoned = true;
  }
  m_resumed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

const CRuntimeClass* CWinThread::GetRuntimeClass() const {
  return &classCWinThread;
}

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::Run() { return ExitInstance(); }

int CWinThread::ExitInstance() { return 0; }

DWORD CWinThread::ResumeThread() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_started) return 0xFFFFFFFFu;
  DWORD previous = m_suspendCount;
  if (m_suspendCount > 0) --m_suspendCount;
  if (m_suspendCount == 0) m_resumed.notify_all();
  return previous;
}

bool CWinThread::WaitForExit(int* exitCode) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started || (m_suspendCount > 0 && !m_finished)) return false;
  }
  if (m_thread.joinable()) m_thread.join();
  if (exitCode != nullptr) *exitCode = m_exitCode;
  return true;
}

void CWinThread::Body() {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_resumed.wait(lock, [this] { return m_suspendCount == 0 || m_abandoned; });
    if (m_suspendCount > 0) return;  // let go without ever being resumed
  }
  t_currentThread = this;
  int exitCode = InitInstance() ? Run() : ExitInstance();
  t_currentThread = nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_exitCode = exitCode;
  m_finished = true;
}

bool CWinThread::Done() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_finished || m_suspendCount > 0 || !m_started;
}

CWinThread* AfxBeginThread(const CRuntimeClass* runtimeClass, int, UINT,
                           DWORD createFlags) {
  if (runtimeClass == nullptr || runtimeClass->m_pfnCreateObject == nullptr) {
    return nullptr;
  }
  std::unique_ptr<CWinThread> thread = runtimeClass->m_pfnCreateObject();
  if (thread == nullptr) return nullptr;
  CWinApp* app = AfxGetApp();
  thread->m_pMainWnd = app != nullptr ? app->m_pMainWnd : nullptr;
  thread->m_suspendCount = (createFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;
  try {
    // Under the object's lock, so that ResumeThread sees the thread started.
    std::lock_guard<std::mutex> lock(thread->m_mutex);
    thread->m_thread = std::thread(&CWinThread::Body, thread.get());
    thread->m_started = true;
  } catch (const std::system_error&) {
    return nullptr;  // no thread could be started
  }
  CWinThread* result = thread.get();
  std::lock_guard<std::mutex> lock(g_threadsMutex);
  g_threads.push_back(std::move(thread));
  return result;
}

CWinThread* AfxGetThread() { return t_currentThread; }

bool AfxTermThreads() {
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
