/*
 * Answers the same calls from the Windows handle behind the C stream. Size, last write and link
 * count come from one query, and the change time from a second one that the system may lack. Reads
 * go through stdio and leave the stream moved, so a caller cannot count on its old position.
 */
#include "platform/stream_file.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

namespace kestrun {
namespace {

// FILE_BASIC_INFO, as GetFileInformationByHandleEx fills it.
struct BasicInfo {
  ::LARGE_INTEGER CreationTime;
  ::LARGE_INTEGER LastAccessTime;
  ::LARGE_INTEGER LastWriteTime;
  ::LARGE_INTEGER ChangeTime;
  ::DWORD FileAttributes;
};
constexpr int kFileBasicInfo = 0;  // FILE_INFO_BY_HANDLE_CLASS

// The file's change time, where the system tells it: Windows Vista and
// later have GetFileInformationByHandleEx, looked up at run time, since
// Windows XP lacks it. False when there is none.
bool ChangeTime(::HANDLE file, std::int64_t* changed) {
  using GetInformation = ::BOOL(WINAPI*)(::HANDLE, int, void*, ::DWORD);
  // Looked up once, on the first call; a null result is kept too, so later calls go straight to
  // the fallback.
  static const GetInformation get_information = [] {
    const ::HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    const ::FARPROC found =
        kernel == nullptr
            ? nullptr
            : ::GetProcAddress(kernel, "GetFileInformationByHandleEx");
    return reinterpret_cast<GetInformation>(
        reinterpret_cast<void (*)()>(found));
  }();
  if (get_information == nullptr) return false;
  BasicInfo info{};
  // On failure *changed is left untouched, for the caller to fill.
  if (!get_information(file, kFileBasicInfo, &info, sizeof info)) return false;
  *changed = static_cast<std::int64_t>(info.ChangeTime.QuadPart);
  return true;
}

}  // namespace

int GetStreamFileState(std::FILE* stream, StreamFileState* state) {
  const intptr_t handle = ::_get_osfhandle(::_fileno(stream));
  if (handle == -1) return EBADF;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info))
    return EIO;
  // Widened before the shift, which would otherwise push a 32-bit half out: high 1 and low 5 give
  // 4294967301.
  state->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  state->modified = static_cast<std::int64_t>(
      (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  state->links = info.nNumberOfLinks;
  // Both times count 100 ns ticks, so the last write can stand in for the change time without
  // conversion.
  if (!ChangeTime(reinterpret_cast<HANDLE>(handle), &state->changed))
    state->changed = state->modified;
  return 0;
}

int ReadStreamAt(std::FILE* stream, std::uint64_t offset, void* buffer,
                 std::size_t size, std::size_t* got) {
  *got = 0;
  // The 64-bit seek reaches offsets past 2 GB, where fseek's 32-bit long ends on Windows.
  if (::_fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) != 0)
    return EIO;
  *got = std::fread(buffer, 1, size, stream);
  return std::ferror(stream) ? EIO : 0;
}

std::string StreamFileName(std::FILE*) { return {}; }

}  // namespace kestrun
