// The path of the running executable's own file, whatever it was started as
// (not argv[0]): /proc/self/exe on Linux, GetModuleFileNameA on Windows.
//
// Thread rules: any thread.
#ifndef KESTRUN_PLATFORM_UI_EXECUTABLE_PATH_H_
#define KESTRUN_PLATFORM_UI_EXECUTABLE_PATH_H_

#include <string>

namespace kestrun {

// The executable's full path, or "" when it cannot be told.
std::string ExecutablePath();

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_EXECUTABLE_PATH_H_
