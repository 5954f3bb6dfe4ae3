// Inside the Linux file layer: what its files share.
#ifndef KESTRUN_PLATFORM_FILE_POSIX_H_
#define KESTRUN_PLATFORM_FILE_POSIX_H_

#include "platform/file.h"

namespace kestrun {

// The kind of a file of mode `mode` (st_mode).
FileKind FileKindOfMode(unsigned mode);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_FILE_POSIX_H_
