/*
 * Looks at the file under a C stream through its descriptor, so that the stream's own position and
 * buffer stay as they are. fstat gives the state, pread the bytes, and the link in /proc/self/fd
 * the name. The exception is a stream over memory, which has no descriptor and is moved and read
 * through stdio.
 */
#include "platform/stream_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kestrun {

int GetStreamFileState(std::FILE* stream, StreamFileState* state) {
  struct stat status {};
  if (::fstat(::fileno(stream), &status) != 0) return errno;
  state->size = static_cast<std::uint64_t>(status.st_size);
  // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. Widening before the multiplication
  // keeps a 32-bit time_t from overflowing.
  state->modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) *
                        1000000000 +
                    status.st_mtim.tv_nsec;
  state->changed = static_cast<std::int64_t>(status.st_ctim.tv_sec) *
                       1000000000 +
                   status.st_ctim.tv_nsec;
  state->links = static_cast<std::uint32_t>(status.st_nlink);
  return 0;
}

int ReadStreamAt(std::FILE* stream, std::uint64_t offset, void* buffer,
                 std::size_t size, std::size_t* got) {
  *got = 0;
  const int descriptor = ::fileno(stream);
  if (descriptor < 0) {
    // A stream over memory (fmemopen) has no file to read at an offset.
    if (std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0)
      return EIO;
    *got = std::fread(buffer, 1, size, stream);
    return std::ferror(stream) ? EIO : 0;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  // With size 10 and a first read of 4, the next asks for 6 bytes at offset + 4.
  while (*got < size) {
    const ssize_t n = ::pread(descriptor, bytes + *got, size - *got,
                              static_cast<off_t>(offset + *got));
    if (n < 0) {
      // A signal came before any byte was read, so the same range is asked for again.
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return 0;
}

std::string StreamFileName(std::FILE* stream) {
  const std::string link = "/proc/self/fd/" + std::to_string(::fileno(stream));
  char name[4096];
  const ssize_t n = ::readlink(link.c_str(), name, sizeof name);
  // readlink adds no NUL and does not report truncation, so a full buffer counts as no name.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof name) return {};
  std::string path(name, static_cast<std::size_t>(n));
  // A file removed or replaced under its name keeps its old name here.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace kestrun
