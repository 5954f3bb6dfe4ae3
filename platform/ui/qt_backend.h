// The Qt Widgets backend lives in a module of its own: a shared object that
// the program loads (dlopen) only when the Qt backend is chosen, so that a
// run on the terminal never maps Qt, and a machine without Qt runs the text
// backend. This is the program's side of it: where the module is, and
// loading it. The module's side is its one entry point (kQtModuleEntryName,
// platform/ui/qt/qt_module.cpp). Module and program come from one build, so
// the entry point's C++ types cross as they are.
//
// Where the module is: <the executable's folder>/<RELATIVE>/<FILE>, where
// RELATIVE is the way from the programs' folder to the module's, the same in
// the build tree as in an installation (from bin/ to lib/kestrun/, as
// platform/ui/qt/CMakeLists.txt sets it). KESTRUN_QT_MODULE, when set and not
// empty, names the module's file instead (ui_backend.h reads it).
//
// A loaded module stays until the process ends: the backend's code and Qt's
// own exit handlers live in it.
//
// Thread rules: main thread only, before any window and any other thread
// exists.
#ifndef KESTRUN_PLATFORM_UI_QT_BACKEND_H_
#define KESTRUN_PLATFORM_UI_QT_BACKEND_H_

#include <memory>
#include <string>

#include "platform/ui/progress_window.h"

namespace kestrun {

// The module's entry point, with C linkage under kQtModuleEntryName: makes
// the Qt window, starting the QApplication with `argc` and `argv`, which
// must outlive the window. Null when Qt cannot start its platform here (no
// display can be reached); it has then written nothing.
using QtModuleEntry = std::unique_ptr<ProgressWindow> (*)(
    int& argc, char** argv, const WindowLook& look);
inline constexpr char kQtModuleEntryName[] = "kestrun_make_qt_window";

// True when this build made the Qt module.
bool QtBackendBuiltIn();

// Where this build's module is for the running executable; "" when the
// build has no module or the executable's own path cannot be read.
std::string DefaultQtModulePath();

// A module loaded, or why not.
struct QtModule {
  QtModuleEntry entry = nullptr;  // null when the module could not be loaded
  std::string error;              // then the loader's reason, on one line
};

// Loads the module at `path` and finds its entry point.
QtModule LoadQtModule(const std::string& path);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_QT_BACKEND_H_
