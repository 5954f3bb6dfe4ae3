/*
 * Holds the process-wide pointer to the application object and answers the framework's global
 * calls from it. The first object constructed registers itself and clears the pointer when
 * destroyed. Without one, the name comes from the executable; without a window system, message
 * boxes become text on standard error.
 */
#include "platform/ui/win_app.h"

#include <cstdio>

#include "platform/ui/executable_path.h"
#include "platform/ui/text_window_system.h"
#include "platform/ui/win_thread.h"
#include "platform/ui/window_system.h"
#include "platform/ui/wnd.h"

namespace kestrun {
namespace {

// Set during static initialisation, before any thread exists.
CWinApp* g_app = nullptr;

}  // namespace

CWinApp::CWinApp(const char* appName) {
  if (appName != nullptr) m_strAppName = appName;
  if (g_app == nullptr) g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() { return ExitInstance(); }

int CWinApp::ExitInstance() { return m_nExitCode; }

CWinApp* AfxGetApp() { return g_app; }

std::string AfxGetAppName() {
  if (g_app != nullptr && !g_app->m_strAppName.empty()) {
    return g_app->m_strAppName;
  }
  return ExecutableBaseName(ExecutablePath());
}

CWnd* AfxGetMainWnd() {
  // A thread's own main window is final, even when null; the application's is not tried then.
  if (CWinThread* thread = AfxGetThread()) return thread->m_pMainWnd;
  return g_app != nullptr ? g_app->m_pMainWnd : nullptr;
}

int AfxMessageBox(const std::string& text, UINT type) {
  std::string caption = AfxGetAppName();
  WindowSystem* system = AfxGetWindowSystem();
  if (system == nullptr) {
    std::fputs(MessageBoxLine(caption, text).c_str(), stderr);
    return IDOK;
  }
  CWnd* owner = AfxGetMainWnd();
  // An owner whose window does not exist is dropped, so the box opens unowned.
  if (owner != nullptr && !owner->HasWindow()) owner = nullptr;
  return system->MessageBox(owner, text, caption, type);
}

std::string ExecutableBaseName(const std::string& path) {
  // Without a separator, npos + 1 wraps to 0 and the whole path is kept.
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  std::string::size_type dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace kestrun
