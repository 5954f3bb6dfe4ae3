/*
 * Ties the life of a modal dialog to one worker thread. The completion message closes the dialog
 * with IDOK even after a failed download, so the caller must take the outcome from the worker's
 * exit code.
 */
#include "app/kestrun_dlg.h"

#include <iterator>

#include "app/kestrun_resources.h"
#include "platform/ui/win_app.h"

namespace kestrun {

CKestrunDlg::CKestrunDlg(CWnd* pParent, const DownloadServices& services)
    : CDialog(KestrunDialogTemplate(), pParent), m_services(services) {}

const MessageMap* CKestrunDlg::GetMessageMap() const {
  static const MessageMapEntry entries[] = {
      {WM_DOWNLOAD_DONE,
       &MessageHandler<CKestrunDlg, &CKestrunDlg::OnDownloadDone>},
  };
  static const MessageMap map{nullptr, entries, std::size(entries)};
  return &map;
}

void CKestrunDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PROGRESS1, m_progress);
}

BOOL CKestrunDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The cast gives null both when no thread was created and when the object is of another class,
  // so one check covers both.
  m_pWorker = dynamic_cast<CWinThreadKestrun*>(
      AfxBeginThread(&CWinThreadKestrun::classCWinThreadKestrun,
                     THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED));
  if (m_pWorker == nullptr) {
    // Without a worker no completion notice would ever come.
    AfxMessageBox("Unable to start the download", MB_OK | MB_ICONEXCLAMATION);
    EndDialog(IDCANCEL);
    return TRUE;
  }
  // The worker is still suspended, so these plain values are in place before its body can read
  // them.
  m_pWorker->SetDialog(this, &m_progress);
  m_pWorker->SetServices(m_services);
  m_pWorker->ResumeThread();
  return TRUE;
}

LRESULT CKestrunDlg::OnDownloadDone(WPARAM, LPARAM) {
  OnOK();
  return 0;
}

void CKestrunDlg::OnCancel() { CDialog::OnCancel(); }

}  // namespace kestrun
