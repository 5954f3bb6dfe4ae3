// AfxWinMain: the framework's start-up, apart from the application object so
// that tests of the framework classes need no backend choice.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "platform/ui/ui_backend.h"
#include "platform/ui/win_app.h"
#include "platform/ui/win_thread.h"
#include "platform/ui/window_system.h"

namespace kestrun {

int AfxWinMain(int argc, char** argv) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) {
    std::fputs("no application object\n", stderr);
    return 1;
  }
  if (app->m_strAppName.empty()) app->m_strAppName = AfxGetAppName();
  if (app->m_strAppName.empty() && argc > 0) {
    app->m_strAppName = ExecutableBaseName(argv[0]);
  }

  std::unique_ptr<WindowSystem> system = MakeWindowSystem(
      ReadUiEnvironment(), argc, argv, app->m_strAppName, std::cerr);
  AfxSetWindowSystem(system.get());

  int exitCode = app->InitInstance() ? app->Run() : app->ExitInstance();

  if (!AfxTermThreads()) {
    // A worker is still busy (its dialog was closed before it finished): it
    // ends with the process, wherever it is in its work.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exitCode);
  }
  AfxSetWindowSystem(nullptr);
  return exitCode;
}

}  // namespace kestrun
