#include "platform/windows_api.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <ostream>
#include <utility>

#include "platform/ui/win32_window_system.h"

namespace kestrun {
namespace {

constexpr UINT kWmApp = 0x8000;  // WM_APP: private to the application
// The private messages on the dialog's window: a message for a framework
// window, sent (lParam points to the sender's Delivery) or posted (the
// Delivery waits in the backend's queue).
constexpr UINT kDeliverSent = kWmApp + 0x100;
constexpr UINT kDeliverPosted = kWmApp + 0x101;

struct Delivery {
  Window* target;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Centres `window` on the work area of the screen, as the framework centres
// a dialog whose template gives no position.
void CentreOnWorkArea(::HWND window) {
  ::RECT area{};
  ::RECT frame{};
  if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0) ||
      !::GetWindowRect(window, &frame)) {
    return;
  }
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  int x = area.left + ((area.right - area.left) - width) / 2;
  int y = area.top + ((area.bottom - area.top) - height) / 2;
  ::SetWindowPos(window, nullptr, x, y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

class Win32WindowSystem final : public WindowSystem {
 public:
  Win32WindowSystem(std::string appName, std::ostream& notes)
      : appName_(std::move(appName)), notes_(notes) {}

  INT_PTR RunModal(Window& dialog, const DialogTemplate& resource) override {
    bool idle = false;
    if (!running_.compare_exchange_strong(idle, true)) return -1;
    DropPosted();
    dialog_.store(&dialog);
    ::SetLastError(0);
    ::INT_PTR result = ::DialogBoxParamA(
        ::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(resource.id), nullptr,
        &Win32WindowSystem::DialogProc, reinterpret_cast<::LPARAM>(this));
    ::DWORD error = ::GetLastError();
    window_.store(nullptr);
    dialog_.store(nullptr);
    DropPosted();
    running_.store(false);
    if (result == -1) {
      notes_ << appName_ << ": note: the dialog " << resource.id
             << " cannot be opened: error " << error << std::endl;
    }
    return result;
  }

  void EndModal(Window&, INT_PTR result) override {
    if (::HWND window = window_.load()) ::EndDialog(window, result);
  }

  LRESULT SendMessage(Window& target, UINT message, WPARAM wParam,
                      LPARAM lParam) override {
    ::HWND window = window_.load();
    if (window == nullptr) return 0;
    if (UnderOwnNumber(target, message)) {
      return ::SendMessageA(window, message, wParam, lParam);
    }
    Delivery delivery{&target, message, wParam, lParam};
    return ::SendMessageA(window, kDeliverSent, 0,
                          reinterpret_cast<::LPARAM>(&delivery));
  }

  bool PostMessage(Window& target, UINT message, WPARAM wParam,
                   LPARAM lParam) override {
    ::HWND window = window_.load();
    if (window == nullptr) return false;
    if (UnderOwnNumber(target, message)) {
      return ::PostMessageA(window, message, wParam, lParam) != 0;
    }
    {
      std::lock_guard<std::mutex> lock(postedMutex_);
      posted_.push_back(Delivery{&target, message, wParam, lParam});
    }
    // A window gone meanwhile leaves the delivery queued; the queue is
    // emptied when the loop ends.
    return ::PostMessageA(window, kDeliverPosted, 0, 0) != 0;
  }

  int MessageBox(Window* owner, const std::string& text,
                 const std::string& caption, UINT type) override {
    ::HWND ownerWindow = nullptr;
    if (owner != nullptr && owner == dialog_.load()) {
      ownerWindow = window_.load();
    }
    return ::MessageBoxA(ownerWindow, text.c_str(), caption.c_str(), type);
  }

  void ShowProgress(Window&, int controlId,
                    const ProgressState& state) override {
    ::HWND window = window_.load();
    if (window == nullptr) return;
    ::HWND bar = ::GetDlgItem(window, controlId);
    if (bar == nullptr) return;
    ::SendMessageA(bar, PBM_SETRANGE32, static_cast<::WPARAM>(state.lower),
                   static_cast<::LPARAM>(state.upper));
    ::SendMessageA(bar, PBM_SETPOS, static_cast<::WPARAM>(state.position), 0);
  }

 private:
  // True when the message travels under its own number: to the dialog, and
  // one that the dialog procedure hands to the dialog.
  bool UnderOwnNumber(const Window& target, UINT message) const {
    return &target == dialog_.load() &&
           (message == WM_COMMAND || (message >= WM_USER && message < kWmApp));
  }

  void DropPosted() {
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.clear();
  }

  static ::INT_PTR CALLBACK DialogProc(::HWND window, ::UINT message,
                                       ::WPARAM wParam, ::LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      ::SetWindowLongPtrA(window, DWLP_USER, lParam);
      auto* self = reinterpret_cast<Win32WindowSystem*>(lParam);
      self->window_.store(window);
      CentreOnWorkArea(window);
      return self->dialog_.load()->WindowProc(WM_INITDIALOG, 0, 0);
    }
    auto* self = reinterpret_cast<Win32WindowSystem*>(
        ::GetWindowLongPtrA(window, DWLP_USER));
    if (self == nullptr) return FALSE;
    return self->Handle(window, message, wParam, lParam);
  }

  // A message of the dialog's window after WM_INITDIALOG: TRUE when handled.
  ::INT_PTR Handle(::HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* dialog = dialog_.load();
    if (message == WM_DESTROY) {
      window_.store(nullptr);
      return FALSE;
    }
    if (message == WM_COMMAND) {
      dialog->WindowProc(message, wParam, lParam);
      return TRUE;
    }
    if (message == kDeliverSent) {
      const Delivery& delivery = *reinterpret_cast<const Delivery*>(lParam);
      return Reply(window, Deliver(delivery));
    }
    if (message == kDeliverPosted) {
      Delivery delivery{};
      {
        std::lock_guard<std::mutex> lock(postedMutex_);
        if (posted_.empty()) return TRUE;
        delivery = posted_.front();
        posted_.pop_front();
      }
      Deliver(delivery);
      return TRUE;
    }
    if (message >= WM_USER && message < kWmApp) {
      return Reply(window, dialog->WindowProc(message, wParam, lParam));
    }
    return FALSE;
  }

  static LRESULT Deliver(const Delivery& delivery) {
    return delivery.target->WindowProc(delivery.message, delivery.wParam,
                                       delivery.lParam);
  }

  // A dialog procedure gives a handled message's reply as the window's
  // message result.
  static ::INT_PTR Reply(::HWND window, LRESULT reply) {
    ::SetWindowLongPtrA(window, DWLP_MSGRESULT, reply);
    return TRUE;
  }

  const std::string appName_;
  std::ostream& notes_;
  std::atomic<bool> running_{false};
  std::atomic<Window*> dialog_{nullptr};  // the running dialog, or null
  std::atomic<::HWND> window_{nullptr};   // its window while it exists
  std::mutex postedMutex_;
  std::deque<Delivery> posted_;  // posted messages for framework windows
};

}  // namespace

bool Win32BackendBuiltIn() { return true; }

std::unique_ptr<WindowSystem> MakeWin32WindowSystem(const std::string& appName,
                                                    std::ostream& notes) {
  ::INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_PROGRESS_CLASS;
  if (!::InitCommonControlsEx(&controls)) return nullptr;
  return std::make_unique<Win32WindowSystem>(appName, notes);
}

}  // namespace kestrun
