// This process's own executable and standard streams.
//
// Thread rules: ConnectStandardStreams on the main thread before any output;
// the others on any thread.
#ifndef KESTRUN_PLATFORM_PROCESS_H_
#define KESTRUN_PLATFORM_PROCESS_H_

#include <string>

namespace kestrun {

// The running executable's own file (/proc/self/exe, GetModuleFileNameA),
// or "" when it cannot be told.
std::string ExecutablePath();

// The file name of `path` without folders (after the last '/' or '\\') and
// without its extension (from its last '.', unless that is its first
// character): the program's name.
std::string ExecutableBaseName(const std::string& path);

// kestrun.exe is a GUI-subsystem program, so that no console opens at
// login; started from a console it has no standard streams unless they were
// redirected. This connects each missing one to the starting process's
// console, if any. Nothing to do on Linux.
void ConnectStandardStreams();

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_PROCESS_H_
