// The slot of the Qt Widgets backend. A build with the Qt backend compiles
// its implementation of these two functions (platform/ui/qt/, added by
// platform/ui/CMakeLists.txt when KESTRUN_WITH_QT is on and Qt 6 is found);
// any other build compiles qt_backend_absent.cpp, which has none.
//
// Thread rules: main thread only, before any window exists.
#ifndef KESTRUN_PLATFORM_UI_QT_BACKEND_H_
#define KESTRUN_PLATFORM_UI_QT_BACKEND_H_

#include <memory>

#include "platform/ui/window_system.h"

namespace kestrun {

// True when this build holds the Qt backend.
bool QtBackendBuiltIn();

// Makes the Qt backend: starts the QApplication with `argc` and `argv`,
// which must outlive the backend. Null when the backend is not built in or
// cannot start (no display can be reached); it has then written nothing.
std::unique_ptr<WindowSystem> MakeQtWindowSystem(int& argc, char** argv);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_QT_BACKEND_H_
