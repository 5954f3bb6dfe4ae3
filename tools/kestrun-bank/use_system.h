// What `kestrun-bank use` asks of the system: a path in full, and whether
// standard error is a terminal (for the progress line).
//
// Thread rules: plain functions.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_USE_SYSTEM_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_USE_SYSTEM_H_

#include <string>

namespace kestrun::banktool {

// `path` made absolute, "." and ".." folded, links not followed: on Linux
// from the current folder; on Windows a drive path ("C:\...") or a UNC path
// ("\\server\share\..."), as GetFullPathNameA makes it. Empty on failure.
std::string FullPath(const std::string& path);

bool StandardErrorIsTerminal();

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_USE_SYSTEM_H_
