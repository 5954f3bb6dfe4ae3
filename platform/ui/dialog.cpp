/*
 * Runs a modal dialog on the current window system: DoModal attaches the dialog, hands control to
 * RunModal and detaches everything when that returns. Meanwhile messages enter through WindowProc;
 * initialisation leads to the data exchange, where DDX_Control binds members, and the OK and
 * Cancel commands lead to EndDialog. Bound controls are kept as plain pointers, so they must live
 * until DoModal has detached them.
 */
#include "platform/ui/dialog.h"

#include <algorithm>

#include "platform/ui/win_app.h"

namespace kestrun {

bool DDX_Control(CDataExchange* pDX, int controlId, CWnd& control) {
  return pDX->m_pDlgWnd->BindControl(controlId, control);
}

CDialog::CDialog(const DialogTemplate& resource, CWnd* parent)
    : m_resource(resource), m_pParentWnd(parent) {}

INT_PTR CDialog::DoModal() {
  WindowSystem* system = AfxGetWindowSystem();
  if (system == nullptr) return -1;
  // Attached before the loop starts, because BindControl and EndDialog, called from handlers
  // inside it, get the window system from this attachment.
  AttachWindow(system, m_pParentWnd, 0);
  INT_PTR result = system->RunModal(*this, m_resource);
  for (CWnd* control : m_boundControls) control->DetachWindow();
  m_boundControls.clear();
  DetachWindow();
  // The window is gone: it can no longer be the application's main window.
  CWinApp* app = AfxGetApp();
  if (app != nullptr && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
  return result;
}

bool CDialog::BindControl(int controlId, CWnd& control) {
  // The exchange runs again on each UpdateData, as in OnOK, so a control already bound counts as
  // success and is not listed twice.
  if (std::find(m_boundControls.begin(), m_boundControls.end(), &control) !=
      m_boundControls.end()) {
    return true;
  }
  WindowSystem* system = GetWindowSystem();
  if (system == nullptr || m_resource.Find(controlId) == nullptr) return false;
  control.AttachWindow(system, this, controlId);
  m_boundControls.push_back(&control);
  return true;
}

BOOL CDialog::OnInitDialog() { return UpdateData(FALSE); }

void CDialog::EndDialog(int result) {
  WindowSystem* system = GetWindowSystem();
  if (system != nullptr) system->EndModal(*this, result);
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange exchange{this, bSaveAndValidate};
  DoDataExchange(&exchange);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog();
  if (message == WM_COMMAND) {
    // The command id is the low 16 bits; 0x00010002 still selects IDCANCEL.
    switch (wParam & 0xFFFF) {
      case IDOK:
        OnOK();
        return 0;
      case IDCANCEL:
        OnCancel();
        return 0;
    }
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

}  // namespace kestrun
