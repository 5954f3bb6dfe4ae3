// Inside the Linux file layer: the durable replacement of durable_file.h in
// a folder the caller has open, every step relative to that folder's
// descriptor (openat, linkat, renameat), so that the folder's path is never
// looked up again.
#ifndef KESTRUN_PLATFORM_DURABLE_FILE_POSIX_H_
#define KESTRUN_PLATFORM_DURABLE_FILE_POSIX_H_

#include <cstddef>
#include <string>

#include "platform/durable_file.h"

namespace kestrun {

// Makes `name` in the open folder `folder` hold the bytes, as
// ReplaceFileDurably does for a path.
DurableWrite ReplaceInFolder(int folder, const std::string& name,
                             const void* bytes, std::size_t size,
                             const DurableReplacement& how);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_DURABLE_FILE_POSIX_H_
