#include "platform/stream_file.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

namespace kestrun {

int GetStreamFileState(std::FILE* stream, StreamFileState* state) {
  const intptr_t handle = ::_get_osfhandle(::_fileno(stream));
  if (handle == -1) return EBADF;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info))
    return EIO;
  state->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  state->modified = static_cast<std::int64_t>(
      (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  state->links = info.nNumberOfLinks;
  return 0;
}

int ReadStreamAt(std::FILE* stream, std::uint64_t offset, void* buffer,
                 std::size_t size, std::size_t* got) {
  *got = 0;
  if (::_fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) != 0)
    return EIO;
  *got = std::fread(buffer, 1, size, stream);
  return std::ferror(stream) ? EIO : 0;
}

std::string StreamFileName(std::FILE*) { return {}; }

}  // namespace kestrun
