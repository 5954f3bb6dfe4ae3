// CDialog: a modal dialog made from a dialog resource, and the data exchange
// that binds a control member (a CProgressCtrl, say) to a control of the
// resource. DoModal makes the window, runs the window system's modal loop
// until EndDialog, then destroys the window and unbinds the controls.
//
// Thread rules: DoModal and every handler run on the GUI thread (the one that
// calls DoModal). Other threads reach the dialog only through SendMessage
// and PostMessage.
#ifndef KESTRUN_PLATFORM_UI_DIALOG_H_
#define KESTRUN_PLATFORM_UI_DIALOG_H_

#include <vector>

#include "platform/ui/wnd.h"

namespace kestrun {

class CDialog;

// The context of one data exchange: the dialog and its direction (TRUE when
// saving the controls' state into members, FALSE when filling the controls).
struct CDataExchange {
  CDialog* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
};

// Binds `control` to the dialog's control `controlId`, once: afterwards
// messages sent to `control` reach that control of the open window. Returns
// false (and binds nothing) when the resource has no such control.
bool DDX_Control(CDataExchange* pDX, int controlId, CWnd& control);

class CDialog : public CWnd {
 public:
  // `resource` must outlive the dialog.
  explicit CDialog(const DialogTemplate& resource, CWnd* parent = nullptr);
  ~CDialog() override = default;

  // Runs the dialog modally on the calling thread; returns what EndDialog was
  // given (IDOK, IDCANCEL), or -1 when no window system is set or another
  // modal dialog runs.
  virtual INT_PTR DoModal();

  // WM_INITDIALOG: binds the controls (data exchange, filling direction) and
  // returns TRUE.
  virtual BOOL OnInitDialog();

  // Ends the modal loop with `result` once the current handler returns.
  void EndDialog(int result);

  // Runs DoDataExchange in the given direction; FALSE when it fails.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  // WM_INITDIALOG, then WM_COMMAND IDOK and IDCANCEL, then the message map.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  const DialogTemplate& GetResource() const { return m_resource; }

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  // Saves the controls (UpdateData(TRUE)) and ends the dialog with IDOK.
  virtual void OnOK();
  // Ends the dialog with IDCANCEL.
  virtual void OnCancel();

 private:
  friend bool DDX_Control(CDataExchange* pDX, int controlId, CWnd& control);
  bool BindControl(int controlId, CWnd& control);

  const DialogTemplate& m_resource;
  CWnd* m_pParentWnd;
  std::vector<CWnd*> m_boundControls;  // unbound when the window goes
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_DIALOG_H_
