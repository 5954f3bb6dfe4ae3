/*
 * Runs one bank download on a worker thread and turns its outcome into the thread's exit code. Run
 * takes its inputs from members filled beforehand through SetDialog and SetServices.
 */
#include "app/win_thread_kestrun.h"

#include <memory>

#include "app/exit_status.h"
#include "app/kestrun_dlg.h"

namespace kestrun {

// The factory returns a base-class pointer, so its caller must cast down to reach SetDialog and
// SetServices.
const CRuntimeClass CWinThreadKestrun::classCWinThreadKestrun = {
    "CWinThreadKestrun", &CWinThread::classCWinThread,
    []() -> std::unique_ptr<CWinThread> {
      return std::make_unique<CWinThreadKestrun>();
    }};

const CRuntimeClass* CWinThreadKestrun::GetRuntimeClass() const {
  return &classCWinThreadKestrun;
}

BOOL CWinThreadKestrun::InitInstance() { return TRUE; }

int CWinThreadKestrun::Run() {
  // Declared at function scope because `errors` may refer to it until the download returns; it
  // serves only when no reporter was supplied.
  MessageBoxErrorReporter messageBoxes;
  ErrorReporter& errors = m_services.errors != nullptr ? *m_services.errors
                                                       : messageBoxes;
  const DownloadOutcome outcome =
      RunDownloadSequence(RegistryOf(m_services), DevicesOf(m_services), errors,
                          m_pProgress, LoaderOf(m_services));
  // Posting does not wait for the dialog, which may therefore handle the message before this
  // thread has ended. Both parameters are 0, so the outcome travels only in the exit code.
  if (m_pDialog != nullptr) m_pDialog->PostMessage(WM_DOWNLOAD_DONE, 0, 0);
  // Nothing is left to do: the thread ends here instead of idling until the
  // program ends, and the program does not wait for more than that.
  switch (outcome) {
    case DownloadOutcome::kDownloaded:
      return kExitDownloaded;
    case DownloadOutcome::kBankAlreadyLoaded:
      return kExitBankAlreadyLoaded;
    // Leaves the switch for the shared return, so a value outside the three cases also counts as
    // failed.
    case DownloadOutcome::kFailed:
      break;
  }
  return kExitDownloadFailed;
}

int CWinThreadKestrun::ExitInstance() { return CWinThread::ExitInstance(); }

void CWinThreadKestrun::SetDialog(CKestrunDlg* pDialog,
                                  CProgressCtrl* pProgress) {
  m_pDialog = pDialog;
  m_pProgress = pProgress;
}

}  // namespace kestrun
