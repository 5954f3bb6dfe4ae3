// window_probe_hook.dll: the part of window_probe that runs inside the
// watched program. window_probe sets ProbeCallWndProcRet as a global
// WH_CALLWNDPROCRET hook, so the system loads this library into every
// program with windows; after each message that changes a progress bar
// (PBM_SETRANGE, PBM_SETRANGE32, PBM_SETPOS, PBM_DELTAPOS, PBM_STEPIT) has
// been handled, the hook reads the bar's range and position and posts them
// to the probe's message-only window of class "KestrunWindowProbe" whose
// caption is this process's id: WM_APP, wParam the low bound in bits 0 to 31
// and the high bound in bits 32 to 63, lParam the position. Programs that no
// probe watches find no such window and post nothing.
//
// Thread rules: the hook runs on the thread that owns the bar; it keeps no
// state.
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <cstdint>
#include <cstdio>

// The bounds travel in one wParam.
static_assert(sizeof(WPARAM) == 8, "window_probe_hook is for 64-bit Windows");

namespace {

bool ChangesProgress(UINT message) {
  switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32:
    case PBM_SETPOS:
    case PBM_DELTAPOS:
    case PBM_STEPIT:
      return true;
    default:
      return false;
  }
}

void TellProbe(HWND bar) {
  char name[64] = "";
  GetClassNameA(bar, name, sizeof name);
  if (lstrcmpiA(name, PROGRESS_CLASSA) != 0) return;
  char caption[16];
  std::snprintf(caption, sizeof caption, "%lu", GetCurrentProcessId());
  HWND probe =
      FindWindowExA(HWND_MESSAGE, nullptr, "KestrunWindowProbe", caption);
  if (probe == nullptr) return;
  // The bar belongs to this thread: these are direct calls.
  auto low =
      static_cast<std::uint32_t>(SendMessageA(bar, PBM_GETRANGE, TRUE, 0));
  auto high =
      static_cast<std::uint32_t>(SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
  LRESULT position = SendMessageA(bar, PBM_GETPOS, 0, 0);
  PostMessageA(probe, WM_APP,
               static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 32),
               position);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    ProbeCallWndProcRet(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const CWPRETSTRUCT* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (ChangesProgress(call->message)) TellProbe(call->hwnd);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
