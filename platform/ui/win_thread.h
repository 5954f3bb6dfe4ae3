// CWinThread and AfxBeginThread: a thread object made through its runtime
// class, started suspended or not (a SuspendableThread: on Windows the
// system's thread, created suspended and then resumed). Its body is InitInstance, then Run when
// InitInstance succeeds (else ExitInstance); the value it returns is the
// thread's exit code.
//
// The framework owns every thread object that AfxBeginThread makes and keeps
// it until the program ends: AfxTermThreads, at exit, waits for the threads
// whose body has ended (or never began) and deletes their objects. A thread
// still in its body is not waited for: it ends with the process.
//
// Thread rules: AfxBeginThread, ResumeThread, WaitForExit and AfxTermThreads
// are called on the main thread. AfxGetThread answers on any thread.
#ifndef KESTRUN_PLATFORM_UI_WIN_THREAD_H_
#define KESTRUN_PLATFORM_UI_WIN_THREAD_H_

#include <memory>
#include <mutex>

#include "platform/ui/afx_types.h"
#include "platform/ui/suspendable_thread.h"

namespace kestrun {

class CWinThread;
class CWnd;

// What dynamic creation needs to know of a thread class.
struct CRuntimeClass {
  const char* m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;
  std::unique_ptr<CWinThread> (*m_pfnCreateObject)();  // null: not creatable
};

class CWinThread {
 public:
  static const CRuntimeClass classCWinThread;

  CWinThread() = default;
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;
  // Lets a thread that was never resumed go without running its body, and
  // waits for a thread that was.
  virtual ~CWinThread();

  virtual const CRuntimeClass* GetRuntimeClass() const;
  // TRUE to go on to Run. This base gives FALSE.
  virtual BOOL InitInstance();
  // The thread's work; its result is the exit code. The threads of this
  // framework have no message queue of their own, so this base has no loop
  // to run: it returns ExitInstance().
  virtual int Run();
  // The exit code when the thread ends without Run. This base gives 0.
  virtual int ExitInstance();

  // Lowers the suspend count; the thread starts its body when it reaches 0.
  // Returns the previous count, or 0xFFFFFFFF when there is no thread.
  DWORD ResumeThread();

  // Waits until the body has ended and gives its exit code. Returns false
  // (without waiting) when the body cannot end: the thread was never started
  // or is still suspended.
  bool WaitForExit(int* exitCode);

  // The window that message boxes of this thread belong to: the application's
  // main window when the thread was begun.
  CWnd* m_pMainWnd = nullptr;

 private:
  friend CWinThread* AfxBeginThread(const CRuntimeClass*, int, UINT, DWORD);
  friend bool AfxTermThreads();

  void Body();
  // True when the body has ended or never will (the object may be deleted).
  bool Done();

  // Declared before the thread, so that they outlive it.
  std::mutex m_mutex;
  bool m_abandoned = false;  // the object goes before the thread was resumed
  bool m_finished = false;   // the body has ended
  int m_exitCode = 0;
  // Null until a thread was started for the object.
  std::unique_ptr<SuspendableThread> m_thread;
};

// Makes an object of `runtimeClass`, gives it the application's main window,
// and starts its thread (held before InitInstance while CREATE_SUSPENDED is
// in `createFlags`, until ResumeThread). The priority and stack size are
// those of the system. Returns the object, which the framework owns, or null
// when the class cannot be made or no thread can be started.
CWinThread* AfxBeginThread(const CRuntimeClass* runtimeClass,
                           int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD createFlags = 0);

// The thread object whose body runs on the calling thread, or null.
CWinThread* AfxGetThread();

// Deletes every thread object whose thread has ended or was never resumed,
// after waiting for the thread itself. Returns true when none is left, false
// when some thread is still in its body.
bool AfxTermThreads();

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_WIN_THREAD_H_
