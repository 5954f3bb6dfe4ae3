#include "platform/windows_api.h"

#include <cstdint>
#include <ostream>

#include "platform/ui/centre_win32.h"
#include "platform/ui/ui_backend.h"
#include "platform/win32_types.h"  // WM_USER and PBM_SETPOS

namespace kestrun {
namespace {

class Win32Window final : public ProgressWindow {
 public:
  Win32Window(const WindowLook& look, std::ostream& notes)
      : look_(look), notes_(notes) {}

  int Run(const Work& work) override {
    work_ = &work;
    ::SetLastError(0);
    const ::INT_PTR closed = ::DialogBoxParamA(
        ::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(look_.dialogId),
        nullptr, &Win32Window::DialogProc, reinterpret_cast<::LPARAM>(this));
    const ::DWORD error = ::GetLastError();
    const bool started = worker_ != nullptr;
    if (started) {
      // It has posted its notice: it is ending.
      ::WaitForSingleObject(worker_, INFINITE);
      ::CloseHandle(worker_);
      worker_ = nullptr;
    }
    dialog_ = nullptr;
    bar_ = nullptr;
    if (closed == -1) {
      notes_ << look_.appName << ": note: the dialog " << look_.dialogId
             << " cannot be opened: error " << error << std::endl;
    }
    return started ? result_ : -1;
  }

  void SetRange(int lower, int upper) override {
    ::SendMessageA(bar_, PBM_SETRANGE32,
                   static_cast<::WPARAM>(static_cast<std::int16_t>(lower)),
                   static_cast<::LPARAM>(static_cast<std::int16_t>(upper)));
  }

  int SetPos(int position) override {
    return static_cast<int>(
        ::SendMessageA(bar_, PBM_SETPOS, static_cast<::WPARAM>(position), 0) &
        0xFFFF);
  }

  void ReportError(const std::string& text) override {
    ::MessageBoxA(dialog_, text.c_str(), look_.appName.c_str(),
                  MB_OK | MB_ICONEXCLAMATION);
  }

 private:
  static ::DWORD WINAPI WorkerMain(::LPVOID context) {
    auto* self = static_cast<Win32Window*>(context);
    self->result_ = (*self->work_)();
    ::PostMessageA(self->dialog_, kWmDownloadDone, 0, 0);
    return 0;
  }

  static ::INT_PTR CALLBACK DialogProc(::HWND window, ::UINT message,
                                       ::WPARAM wParam, ::LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      ::SetWindowLongPtrA(window, DWLP_USER, lParam);
      reinterpret_cast<Win32Window*>(lParam)->Start(window);
      return TRUE;
    }
    auto* self = reinterpret_cast<Win32Window*>(
        ::GetWindowLongPtrA(window, DWLP_USER));
    if (self == nullptr) return FALSE;
    switch (message) {
      case kWmDownloadDone:
        ::EndDialog(window, IDOK);
        return TRUE;
      case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) self->Cancel();
        return TRUE;
      case WM_CLOSE:
        self->Cancel();
        return TRUE;
    }
    return FALSE;
  }

  // WM_INITDIALOG: the window and its bar exist; the worker starts.
  void Start(::HWND window) {
    // The template sits at 0,0 without DS_CENTER: centred here, before
    // anything is shown in it. Started on its own (at login, from a
    // shortcut) it is the program's one window: it takes the foreground,
    // so that its caption shows active.
    CentreOnWorkArea(window);
    ::SetForegroundWindow(window);
    dialog_ = window;
    bar_ = ::GetDlgItem(window, look_.barId);
    worker_ = ::CreateThread(nullptr, 0, &Win32Window::WorkerMain, this, 0,
                             nullptr);
    if (worker_ == nullptr) {
      // Without a worker no notice would ever come.
      ReportError("Unable to start the download");
      ::EndDialog(window, IDCANCEL);
    }
  }

  const WindowLook look_;
  std::ostream& notes_;
  const Work* work_ = nullptr;
  // Written on the GUI thread before the worker starts, read by it after.
  ::HWND dialog_ = nullptr;
  ::HWND bar_ = nullptr;
  ::HANDLE worker_ = nullptr;
  int result_ = -1;  // the worker's, read after it has ended
};

}  // namespace

bool Win32BackendBuiltIn() { return true; }

std::unique_ptr<ProgressWindow> MakeWin32Window(const WindowLook& look,
                                                std::ostream& notes) {
  ::INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_PROGRESS_CLASS;
  if (!::InitCommonControlsEx(&controls)) return nullptr;
  return std::make_unique<Win32Window>(look, notes);
}

}  // namespace kestrun
