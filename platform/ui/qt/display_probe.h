// Whether Qt can start its window platform here (reach the X server or the
// Wayland compositor, or start whatever QT_QPA_PLATFORM names). Qt ends the
// process when its platform cannot start, so the question is asked in a
// child process, which starts a QGuiApplication and ends; a program that
// must not fail for lack of a window asks first.
//
// Thread rules: call before any QGuiApplication exists and while the
// process has no other thread (a child of a threaded process may inherit
// locks held by threads it does not have).
#ifndef KESTRUN_PLATFORM_UI_QT_DISPLAY_PROBE_H_
#define KESTRUN_PLATFORM_UI_QT_DISPLAY_PROBE_H_

namespace kestrun {

// True when a QGuiApplication started with these arguments in a child
// process came up; false when it failed or no child could be made. Qt's own
// complaints in the child go nowhere.
bool QtPlatformStarts(int argc, char** argv);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_QT_DISPLAY_PROBE_H_
