// Progress reporting: the two progress bar operations that the bank load
// uses, and the user's wish to stop it. The progress window
// (platform/ui/progress_window.h) implements it; tests record.
//
// Thread rules: called from the loader's worker thread; SetRange and SetPos
// return when the bar's own thread has taken the value. Cancelled answers on
// any thread.
#ifndef KESTRUN_PLATFORM_PROGRESS_H_
#define KESTRUN_PLATFORM_PROGRESS_H_

namespace kestrun {

class ProgressControl {
 public:
  virtual ~ProgressControl() = default;
  // Sets the bar's range; each bound reaches the bar cut to its low 16 bits.
  virtual void SetRange(int lower, int upper) = 0;
  // Sets the bar's position; returns the previous position (low 16 bits).
  virtual int SetPos(int position) = 0;
  // True once the user has cancelled the window (Escape, Close): the load
  // ends as a failure before its next piece. The rewrite of the card's
  // tables, once begun, is never cut short by it.
  virtual bool Cancelled() const { return false; }
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_PROGRESS_H_
