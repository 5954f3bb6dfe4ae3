// CWinApp: the one application object of the program, and the framework's
// process-wide calls around it: AfxGetApp, AfxGetMainWnd, AfxMessageBox and
// AfxWinMain, the start-up that chooses the window system and runs the
// application object.
//
// Thread rules: the application object is made during static initialisation
// and its InitInstance runs on the main thread. AfxMessageBox may be called
// from any thread (the loader's worker in practice) and blocks it until the
// user has dismissed the box.
#ifndef KESTRUN_PLATFORM_UI_WIN_APP_H_
#define KESTRUN_PLATFORM_UI_WIN_APP_H_

#include <string>

#include "platform/ui/afx_types.h"

namespace kestrun {

class CWnd;

class CWinApp {
 public:
  // Becomes the program's application object (the first one made). With no
  // name, the name is the executable's file name without its extension.
  explicit CWinApp(const char* appName = nullptr);
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;
  virtual ~CWinApp();

  // The program's start. TRUE goes on to Run; FALSE ends the program
  // through ExitInstance. This base gives TRUE.
  virtual BOOL InitInstance();
  // The program's main loop. The programs of this framework have no window
  // outside their modal dialogs, so this base has no loop to run: it returns
  // ExitInstance().
  virtual int Run();
  // The program's exit status: m_nExitCode.
  virtual int ExitInstance();

  std::string m_strAppName;  // caption of every message box
  CWnd* m_pMainWnd = nullptr;
  int m_nExitCode = 0;
};

// The application object, or null when none has been made.
CWinApp* AfxGetApp();

// The application's name, or, without an application object, the
// executable's file name without its extension.
std::string AfxGetAppName();

// The main window of the calling thread: the one a CWinThread was given when
// it was begun, else the application's.
CWnd* AfxGetMainWnd();

// Shows `text` in a message box captioned with the application's name, owned
// by AfxGetMainWnd(), and waits until it is dismissed; returns the button
// (IDOK). Without a window system the text goes to standard error, as the
// text backend writes it.
int AfxMessageBox(const std::string& text, UINT type = MB_OK);

// The file name of `path` without directories (after the last '/' or '\\',
// so that a Windows path splits too) and without its extension (the part
// from its last '.', when that is not the first character).
std::string ExecutableBaseName(const std::string& path);

// Runs the application object: names it after the executable, chooses and
// makes the window system, runs InitInstance and then Run or ExitInstance,
// and ends the framework's threads. Returns the exit status. When a worker
// thread is still busy at that point, the process ends here with that status
// (the worker ends with it, wherever it is in its work).
int AfxWinMain(int argc, char** argv);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_WIN_APP_H_
