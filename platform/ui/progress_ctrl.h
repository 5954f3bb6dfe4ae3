// CProgressCtrl: the dialog's progress bar. Its two operations send the
// common control's messages through the window system, so the worker that
// calls them waits until the GUI thread has handled each one:
//   SetRange -> PBM_SETRANGE, wParam 0, lParam = lower in bits 0..15 and
//               upper in bits 16..31, each cut to 16 bits;
//   SetPos   -> PBM_SETPOS, wParam = the position; gives the low 16 bits of
//               the reply, the previous position.
// Its WindowProc is the bar itself: it keeps the range and position, as the
// common control does, and has the window system show them.
//
// Thread rules: SetRange and SetPos from any thread; WindowProc and GetState
// on the GUI thread (or after the dialog has closed).
#ifndef KESTRUN_PLATFORM_UI_PROGRESS_CTRL_H_
#define KESTRUN_PLATFORM_UI_PROGRESS_CTRL_H_

#include "platform/progress.h"
#include "platform/ui/wnd.h"

namespace kestrun {

// PBM_SETRANGE's lParam for the two bounds, each cut to its low 16 bits.
LPARAM PackProgressRange(int lower, int upper);

class CProgressCtrl : public CWnd, public ProgressControl {
 public:
  void SetRange(int lower, int upper) override;
  int SetPos(int position) override;

  // PBM_SETRANGE: takes the bounds as signed 16-bit numbers, keeps the
  // position inside them and replies with the previous range packed the same
  // way. PBM_SETPOS: takes wParam as an int, kept inside the range, and
  // replies with the previous position.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  ProgressState GetState() const { return m_state; }

 private:
  void Show();

  ProgressState m_state;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_PROGRESS_CTRL_H_
