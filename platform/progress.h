// Progress reporting: the two progress bar operations that the bank load uses.
// CProgressCtrl implements it over the window system stand-in; tests record.
//
// Thread rules: called from the loader's worker thread; each call returns when
// the bar's own thread has taken the value.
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
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_PROGRESS_H_
