// CKestrunDlg: the progress dialog, the program's only window. It starts
// the worker (CWinThreadKestrun) suspended, hands it the dialog and the
// progress bar, resumes it, and closes when the worker's WM_DOWNLOAD_DONE
// arrives. It offers the user no control of its own.
//
// Thread rules: every member runs on the GUI thread; the worker reaches the
// dialog only through messages.
#ifndef KESTRUN_APP_KESTRUN_DLG_H_
#define KESTRUN_APP_KESTRUN_DLG_H_

#include "app/download_services.h"
#include "app/win_thread_kestrun.h"
#include "platform/ui/dialog.h"
#include "platform/ui/progress_ctrl.h"
#include "platform/win32_types.h"

namespace kestrun {

// Posted by the worker to the dialog once the download is over, whatever
// its outcome.
constexpr UINT WM_DOWNLOAD_DONE = WM_USER + 1;

class CKestrunDlg : public CDialog {
 public:
  // Template IDD_KESTRUN_DIALOG; the worker will use `services`.
  explicit CKestrunDlg(CWnd* pParent = nullptr,
                       const DownloadServices& services = DownloadServices());
  ~CKestrunDlg() override = default;

  // Binds the bar, then starts the worker: begun suspended, handed the
  // dialog and the bar, resumed. Returns TRUE.
  BOOL OnInitDialog() override;

  CWinThreadKestrun* m_pWorker = nullptr;  // owned by the framework
  CProgressCtrl m_progress;

 protected:
  const MessageMap* GetMessageMap() const override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnCancel() override;

  // WM_DOWNLOAD_DONE: closes the dialog through OnOK; returns 0.
  LRESULT OnDownloadDone(WPARAM wParam, LPARAM lParam);

 private:
  DownloadServices m_services;
};

}  // namespace kestrun

#endif  // KESTRUN_APP_KESTRUN_DLG_H_
