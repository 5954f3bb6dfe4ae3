/*
 * Keeps a progress bar's range and position and has the window system show them after each change.
 * The setters change nothing themselves: they send a message, and WindowProc updates the state
 * where that message is delivered. Both bounds travel in one parameter as 16-bit halves and are
 * sign-extended on arrival.
 */
#include "platform/ui/progress_ctrl.h"

#include <cstdint>

namespace kestrun {
namespace {

// For 0x7FFF8000, shift 0 gives -32768 and shift 16 gives 32767.
int Low16Signed(LPARAM packed, int shift) {
  return static_cast<std::int16_t>(
      (static_cast<std::uint64_t>(packed) >> shift) & 0xFFFF);
}

// The upper bound is applied last, so with crossed bounds, such as 0 and -25536, the result is the
// upper one.
int KeepInRange(int position, const ProgressState& state) {
  if (position < state.lower) position = state.lower;
  if (position > state.upper) position = state.upper;
  return position;
}

}  // namespace

LPARAM PackProgressRange(int lower, int upper) {
  std::uint32_t packed = (static_cast<std::uint32_t>(lower) & 0xFFFFu) |
                         ((static_cast<std::uint32_t>(upper) & 0xFFFFu) << 16);
  return static_cast<LPARAM>(packed);
}

void CProgressCtrl::SetRange(int lower, int upper) {
  SendMessage(PBM_SETRANGE, 0, PackProgressRange(lower, upper));
}

int CProgressCtrl::SetPos(int position) {
  LRESULT reply = SendMessage(PBM_SETPOS, static_cast<WPARAM>(position), 0);
  return static_cast<int>(reply & 0xFFFF);
}

LRESULT CProgressCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case PBM_SETRANGE: {
      LRESULT previous = PackProgressRange(m_state.lower, m_state.upper);
      m_state.lower = Low16Signed(lParam, 0);
      m_state.upper = Low16Signed(lParam, 16);
      m_state.position = KeepInRange(m_state.position, m_state);
      Show();
      return previous;
    }
    case PBM_SETPOS: {
      int previous = m_state.position;
      m_state.position = KeepInRange(static_cast<int>(wParam), m_state);
      Show();
      return previous;
    }
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// A bar without a parent or window system keeps its new state but shows nothing.
void CProgressCtrl::Show() {
  WindowSystem* system = GetWindowSystem();
  if (system != nullptr && GetParent() != nullptr) {
    system->ShowProgress(*GetParent(), GetDlgCtrlID(), m_state);
  }
}

}  // namespace kestrun
