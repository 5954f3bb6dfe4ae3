// What the backend-choice tests share: the look they make windows with, and
// whether the window they got is the text backend's.
//
// Thread rules: the test's own thread.
#ifndef KESTRUN_PLATFORM_UI_UI_BACKEND_TESTING_H_
#define KESTRUN_PLATFORM_UI_UI_BACKEND_TESTING_H_

#include <typeinfo>

#include "platform/ui/progress_window.h"
#include "platform/ui/text_window.h"

namespace kestrun::testing_ui {

inline WindowLook Look() {
  WindowLook look;
  look.caption = "Kestrun";
  look.appName = "kestrun";
  return look;
}

// True when `window` is the text backend's.
inline bool IsTextWindow(const ProgressWindow* window) {
  const auto text = MakeTextWindow(WindowLook(), TextTerminal());
  return window != nullptr && typeid(*window) == typeid(*text);
}

}  // namespace kestrun::testing_ui

#endif  // KESTRUN_PLATFORM_UI_UI_BACKEND_TESTING_H_
