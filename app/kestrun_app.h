// CKestrunApp: the program's application object. InitInstance checks that
// the card's driver is installed (its key in the configuration store); when
// it is not, the program ends at once, showing nothing, with
// kExitDriverMissing. Otherwise it runs the progress dialog modally and ends
// with the worker's outcome.
//
// Thread rules: main thread only.
#ifndef KESTRUN_APP_KESTRUN_APP_H_
#define KESTRUN_APP_KESTRUN_APP_H_

#include "app/download_services.h"
#include "platform/ui/win_app.h"

namespace kestrun {

// The key whose presence says that the driver is installed.
inline constexpr char kDriverInstalledKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\korel40\\Parameters\\Device0\\"
    "Devices\\";

class CKestrunApp : public CWinApp {
 public:
  explicit CKestrunApp(const DownloadServices& services = DownloadServices());
  ~CKestrunApp() override = default;

  // Always FALSE: the program ends when the dialog has closed. Sets
  // m_nExitCode: kExitDriverMissing, else the worker's exit code (or
  // kExitDownloadFailed when the dialog ended without the worker's notice).
  BOOL InitInstance() override;

 private:
  DownloadServices m_services;
};

}  // namespace kestrun

#endif  // KESTRUN_APP_KESTRUN_APP_H_
