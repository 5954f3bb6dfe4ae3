// window_probe_hook.dll: the part of window_probe that runs inside the
// watched program. window_probe sets ProbeCallWndProcRet as a global
// WH_CALLWNDPROCRET hook, so the system loads this library into every
// program with windows; after each message that changes a progress bar
// (PBM_SETRANGE, PBM_SETRANGE32, PBM_SETPOS, PBM_DELTAPOS, PBM_STEPIT) has
// been handled, the hook reads the bar's range and position and posts them
// to the probe's message-only window of class "KestrunWindowProbe" whose
// caption is this process's id, in two messages, one right after the other:
// WM_APP with the low bound in wParam and the high bound in lParam, then
// WM_APP + 1 with the position in lParam (the three fit the messages'
// parameters on 32-bit and 64-bit Windows alike). Programs that no probe
// watches find no such window and post nothing.
//
// Thread rules: the hook runs on the thread that owns the bar; it keeps no
// state.
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <cstdint>
#include <cstdio>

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
  // Posted by one thread to one window, the two arrive in this order.
  PostMessageA(probe, WM_APP, static_cast<WPARAM>(low),
               static_cast<LPARAM>(high));
  PostMessageA(probe, WM_APP + 1, 0, position);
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
