// The file under a C stream opened for reading (File::ReleaseToStream):
// what it is now, to tell whether it changed while a load read it, and
// positional reads that neither move the stream nor pass through its buffer.
//
// Failures are values: 0 or an errno (platform/file.h).
//
// Thread rules: the stream's own; the functions keep no state.
#ifndef KESTRUN_PLATFORM_STREAM_FILE_H_
#define KESTRUN_PLATFORM_STREAM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kestrun {

struct StreamFileState {
  std::uint64_t size = 0;     // bytes
  std::int64_t modified = 0;  // the last write, in the system's own ticks
  // The last change of the file's data or status, which no user can set
  // back (st_ctime; on Windows FILE_BASIC_INFO's ChangeTime, or the last
  // write where the system lacks it, as Windows XP does).
  std::int64_t changed = 0;
  std::uint32_t links = 0;    // names the file has; 0 once it is removed or
                              // replaced under its name
};

// The state of the file under `stream`. 0 or an errno (EBADF for a stream
// without a file).
int GetStreamFileState(std::FILE* stream, StreamFileState* state);

// Reads up to `size` bytes at `offset` of the file under `stream`, resuming
// after short reads; fewer only at the end of the file. On Linux one
// positional read, which leaves the stream where it stands; on Windows, and
// for a stream without a file (fmemopen), the stream is moved there and
// read. *got is the bytes read. 0 or an errno.
int ReadStreamAt(std::FILE* stream, std::uint64_t offset, void* buffer,
                 std::size_t size, std::size_t* got);

// The name the file under `stream` was opened by, as far as the system
// tells it; "" when it does not.
std::string StreamFileName(std::FILE* stream);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_STREAM_FILE_H_
