// CWinThreadKestrun: the loader's worker thread. Its Run is the download
// sequence; whatever happens, it then posts WM_DOWNLOAD_DONE to the dialog
// and ends, with exit code kExitDownloaded, kExitDownloadFailed or
// kExitBankAlreadyLoaded.
//
// Thread rules: SetDialog and SetServices are called on the GUI thread while
// the thread is still suspended; after ResumeThread only the worker reads
// them. The worker reaches the dialog and its progress bar only through
// messages (PostMessage, and SendMessage inside the progress calls).
#ifndef KESTRUN_APP_WIN_THREAD_KESTRUN_H_
#define KESTRUN_APP_WIN_THREAD_KESTRUN_H_

#include "app/download_services.h"
#include "platform/ui/progress_ctrl.h"
#include "platform/ui/win_thread.h"

namespace kestrun {

class CKestrunDlg;

class CWinThreadKestrun : public CWinThread {
 public:
  static const CRuntimeClass classCWinThreadKestrun;

  CWinThreadKestrun() = default;
  ~CWinThreadKestrun() override = default;

  const CRuntimeClass* GetRuntimeClass() const override;
  BOOL InitInstance() override;
  int Run() override;
  int ExitInstance() override;

  // The window that gets the completion notice and the bar that the bank
  // load moves.
  void SetDialog(CKestrunDlg* pDialog, CProgressCtrl* pProgress);
  void SetServices(const DownloadServices& services) { m_services = services; }

  CKestrunDlg* m_pDialog = nullptr;
  CProgressCtrl* m_pProgress = nullptr;

 private:
  DownloadServices m_services;
};

}  // namespace kestrun

#endif  // KESTRUN_APP_WIN_THREAD_KESTRUN_H_
