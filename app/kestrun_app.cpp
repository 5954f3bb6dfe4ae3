#include "app/kestrun_app.h"

#include "app/exit_status.h"
#include "app/kestrun_dlg.h"

namespace kestrun {

CKestrunApp::CKestrunApp(const DownloadServices& services)
    : m_services(services) {}

BOOL CKestrunApp::InitInstance() {
  Registry& registry = RegistryOf(m_services);
  HKEY driverKey = 0;
  if (registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverInstalledKey, 0,
                             KEY_READ, &driverKey) != ERROR_SUCCESS) {
    m_nExitCode = kExitDriverMissing;
    return FALSE;
  }
  registry.RegCloseKey(driverKey);

  CKestrunDlg dlg(nullptr, m_services);
  m_pMainWnd = &dlg;
  INT_PTR result = dlg.DoModal();

  // IDOK comes only from the worker's notice, posted as its last step: the
  // worker is ending, and waiting for it costs nothing.
  int workerExit = kExitDownloadFailed;
  if (result != IDOK || dlg.m_pWorker == nullptr ||
      !dlg.m_pWorker->WaitForExit(&workerExit)) {
    workerExit = kExitDownloadFailed;
  }
  m_nExitCode = workerExit;
  return FALSE;
}

}  // namespace kestrun
