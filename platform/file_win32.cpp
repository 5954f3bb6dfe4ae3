#include "platform/windows_api.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/file.h"
#include "platform/win32_types.h"

namespace kestrun {
namespace {

::HANDLE SystemHandle(std::intptr_t handle) {
  return reinterpret_cast<::HANDLE>(handle);
}

// The errno of the same meaning as a Win32 error code.
int ErrnoOf(::DWORD error) {
  // Several system codes fold into one errno, so callers can test one value on either platform:
  // both disk-full codes become ENOSPC, and both lock and sharing conflicts become EWOULDBLOCK. A
  // code without a case becomes EIO, so a caller that must tell a new failure apart needs a case
  // here.
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
    case ERROR_IO_PENDING:
      return EWOULDBLOCK;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    default:
      return EIO;
  }
}

int LastErrno() { return ErrnoOf(::GetLastError()); }

bool IsFolderPath(const std::string& path) {
  const ::DWORD attributes = ::GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all its bits set, the folder bit among them, so a failed query
  // must be ruled out first.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

::OVERLAPPED At(std::uint64_t offset) {
  ::OVERLAPPED position{};
  // The offset travels in two 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
  position.Offset = static_cast<::DWORD>(offset);
  position.OffsetHigh = static_cast<::DWORD>(offset >> 32);
  return position;
}

// The most moved by one ReadFile or WriteFile.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

// Every open shares everything, as opens do on Linux; locks tell holders
// apart.
constexpr ::DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int StatusOf(::HANDLE handle, FileStatus* status) {
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      *status = FileStatus{FileKind::kCharacterDevice, 0};
      return 0;
    case FILE_TYPE_PIPE:
      *status = FileStatus{FileKind::kFifo, 0};
      return 0;
    default:
      // The unknown type stands both for a failed query and for a handle of another kind; only the
      // last error separates the two.
      if (::GetLastError() != ERROR_SUCCESS) return LastErrno();
      *status = FileStatus{FileKind::kOther, 0};
      return 0;
  }
  ::BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return LastErrno();
  status->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                     ? FileKind::kFolder
                     : FileKind::kRegular;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  status->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return 0;
}

}  // namespace

File File::Open(const std::string& path, FileAccess access, int* error) {
  const bool write = access == FileAccess::kReadWrite;
  const ::DWORD rights = write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  // Backup semantics let a folder open, so that it can be told from a file
  // that may not be opened.
  ::HANDLE handle =
      ::CreateFileA(path.c_str(), rights, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS,
                    nullptr);
  if (handle == reinterpret_cast<::HANDLE>(INVALID_HANDLE_VALUE)) {
    // Taken before IsFolderPath, whose own system call can replace the last error.
    const ::DWORD failed = ::GetLastError();
    *error = failed == ERROR_ACCESS_DENIED && IsFolderPath(path)
                 ? EISDIR
                 : ErrnoOf(failed);
    return File();
  }
  File file(reinterpret_cast<std::intptr_t>(handle));
  // A folder may open even with write rights because of the backup semantics, so it is turned away
  // here with EISDIR. A folder opened for reading is handed back, and Status reports it as
  // kFolder.
  if (write) {
    FileStatus status;
    if (file.Status(&status) == 0 && status.kind == FileKind::kFolder) {
      *error = EISDIR;
      return File();
    }
  }
  *error = 0;
  return file;
}

File File::CreateNew(const std::string& path, int* error) {
  ::HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  kShareAll, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  // CREATE_NEW refuses an existing name in the same step as the creation, and ErrnoOf turns that
  // refusal into EEXIST.
  if (handle == reinterpret_cast<::HANDLE>(INVALID_HANDLE_VALUE)) {
    *error = LastErrno();
    return File();
  }
  *error = 0;
  return File(reinterpret_cast<std::intptr_t>(handle));
}

void File::Close() {
  if (is_open()) ::CloseHandle(SystemHandle(handle_));
  handle_ = kClosed;
}

int File::Status(FileStatus* status) const {
  return StatusOf(SystemHandle(handle_), status);
}

int File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                 std::size_t* got) const {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  int failure = 0;
  while (done < size) {
    ::OVERLAPPED position = At(offset + done);
    ::DWORD n = 0;
    // The count is a 32-bit DWORD, so the cap comes before the cast: 4 GiB cast directly would ask
    // for 0 bytes and look like the end of the file. With the cap it takes at least four calls.
    const ::DWORD want =
        static_cast<::DWORD>(std::min(size - done, kLargestTransfer));
    if (!::ReadFile(SystemHandle(handle_), bytes + done, want, &n,
                    &position)) {
      const ::DWORD failed = ::GetLastError();
      // A read that starts at or past the end fails with ERROR_HANDLE_EOF when an OVERLAPPED is
      // given. That is a normal end, so failure stays 0 and *got tells how much came.
      if (failed != ERROR_HANDLE_EOF) failure = ErrnoOf(failed);
      break;
    }
    if (n == 0) break;  // the end of the file
    done += n;
  }
  *got = done;
  return failure;
}

int File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  // Each pass recomputes the offset from done, so a short write resumes at the first byte not yet
  // written. An error returns at once, with the earlier bytes already in the file.
  for (std::size_t done = 0; done < size;) {
    ::OVERLAPPED position = At(offset + done);
    ::DWORD n = 0;
    const ::DWORD want =
        static_cast<::DWORD>(std::min(size - done, kLargestTransfer));
    if (!::WriteFile(SystemHandle(handle_), bytes + done, want, &n,
                     &position))
      return LastErrno();
    if (n == 0) return EIO;
    done += n;
  }
  return 0;
}

// The end of the file moves to the file pointer (SetEndOfFile), with calls
// that every Windows from XP on has. The handle's file pointer is this
// layer's alone: every read and write gives its own offset.
int File::SetSize(std::uint64_t size) {
  ::LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  const ::HANDLE handle = SystemHandle(handle_);
  if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(handle))
    return LastErrno();
  return 0;
}

// Windows Vista and later reserve a file's room with
// SetFileInformationByHandle (FileAllocationInfo), looked up at run time;
// Windows XP lacks the call, and there the shortage shows at the write.
int File::Reserve(std::uint64_t size) {
  struct AllocationInfo {  // FILE_ALLOCATION_INFO
    ::LARGE_INTEGER AllocationSize;
  };
  constexpr int kFileAllocationInfo = 5;  // FILE_INFO_BY_HANDLE_CLASS
  using SetInformation =
      ::BOOL(WINAPI*)(::HANDLE, int, void*, ::DWORD);
  static const SetInformation set_information = [] {
    const ::HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    const ::FARPROC found =
        kernel == nullptr
            ? nullptr
            : ::GetProcAddress(kernel, "SetFileInformationByHandle");
    return reinterpret_cast<SetInformation>(
        reinterpret_cast<void (*)()>(found));
  }();
  if (set_information == nullptr) return 0;
  AllocationInfo room{};
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (set_information(SystemHandle(handle_), kFileAllocationInfo, &room,
                      sizeof room))
    return 0;
  // Only a full disk is an answer; a file system that cannot reserve shows
  // the shortage at the write, as on Linux.
  const int failed = LastErrno();
  return failed == ENOSPC ? failed : 0;
}

int File::Sync() {
  return ::FlushFileBuffers(SystemHandle(handle_)) ? 0 : LastErrno();
}

int File::StartSync(std::uint64_t, std::uint64_t) { return 0; }

int File::TryLock(FileLockKind kind) {
  ::OVERLAPPED position = At(kLockByte);
  ::DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
  if (kind == FileLockKind::kExclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
  // One byte at kLockByte stands for the whole file. Windows enforces range locks against reads
  // and writes through other handles, so locking the data itself would block their transfers too.
  // The flag set above makes a conflict fail at once.
  if (!::LockFileEx(SystemHandle(handle_), flags, 0, 1, 0, &position))
    return LastErrno();
  return 0;
}

std::FILE* File::ReleaseToStream(int* error) {
  // On success the handle passes to the C runtime descriptor. On failure it still belongs to this
  // File, which is why Close follows there.
  const int descriptor = ::_open_osfhandle(handle_, _O_RDONLY | _O_BINARY);
  if (descriptor < 0) {
    *error = EMFILE;
    Close();
    return nullptr;
  }
  handle_ = kClosed;  // the descriptor owns the handle now
  std::FILE* stream = ::_fdopen(descriptor, "rb");
  // By now closing the descriptor also closes the handle, so Close is not needed and handle_ is
  // already kClosed.
  if (stream == nullptr) {
    *error = errno;
    ::_close(descriptor);
    return nullptr;
  }
  *error = 0;
  return stream;
}

FileMapping FileMapping::Map(const File& file, std::size_t size,
                             bool writable, int* error) {
  // Stays empty on both failure paths, so a caller gets either a whole mapping or none.
  FileMapping mapping;
  ::HANDLE section = ::CreateFileMappingA(
      SystemHandle(file.handle()), nullptr,
      writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
  // The zero maximum size means the file's current length, so an empty file cannot be mapped and a
  // view cannot reach past the end. A longer mapping needs SetSize first.
  if (section == nullptr) {
    *error = LastErrno();
    return mapping;
  }
  // The view keeps the section alive.
  void* view = ::MapViewOfFile(section, writable ? FILE_MAP_WRITE : FILE_MAP_READ,
                               0, 0, size);
  // Read before CloseHandle, which may change the last error.
  const int failed = view == nullptr ? LastErrno() : 0;
  ::CloseHandle(section);
  if (view == nullptr) {
    *error = failed;
    return mapping;
  }
  *error = 0;
  mapping.data_ = static_cast<unsigned char*>(view);
  mapping.size_ = size;
  return mapping;
}

int FileMapping::Flush() {
  if (data_ == nullptr) return 0;
  return ::FlushViewOfFile(data_, 0) ? 0 : LastErrno();
}

void FileMapping::Unmap() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

bool IsNoRoomError(int error) { return error == ENOSPC; }

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

char PathSeparator() { return '\\'; }

// The colon is barred as well, since Windows uses it for drive letters and alternate streams.
const char* CharactersOutsideFileNames() { return "/\\:"; }

int PathStatus(const std::string& path, FileStatus* status) {
  // A named pipe: opening it, even only to ask, would take a connection.
  constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
  // sizeof counts the terminator, so 1 comes off to compare the 9 visible characters. The strict
  // comparison requires a name after the prefix, and letter case is ignored, as Windows does for
  // pipe names.
  if (path.size() > sizeof kPipePrefix - 1 &&
      ::_strnicmp(path.c_str(), kPipePrefix, sizeof kPipePrefix - 1) == 0) {
    *status = FileStatus{FileKind::kFifo, 0};
    return 0;
  }
  ::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExA(path.c_str(), ::GetFileExInfoStandard, &data))
    return LastErrno();
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *status = FileStatus{FileKind::kFolder, 0};
    return 0;
  }
  // A device (NUL, COM1) answers as a file would: its handle tells. An
  // open without access rights reads nothing.
  ::HANDLE handle =
      ::CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // If even this open fails, the attributes read above still answer, and the path is reported as a
  // regular file with their size.
  if (handle != reinterpret_cast<::HANDLE>(INVALID_HANDLE_VALUE)) {
    const int failed = StatusOf(handle, status);
    ::CloseHandle(handle);
    return failed;
  }
  status->kind = FileKind::kRegular;
  status->size =
      (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return 0;
}

std::string CanonicalFileName(const std::string& name) {
  std::string canonical = name;
  while (!canonical.empty() &&
         (canonical.back() == '.' || canonical.back() == ' ')) {
    canonical.pop_back();
  }
  return canonical;
}

bool SameFileName(const std::string& a, const std::string& b) {
  const std::string left = CanonicalFileName(a);
  const std::string right = CanonicalFileName(b);
  const auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [&](char x, char y) { return upper(x) == upper(y); });
}

int RemoveFile(const std::string& path) {
  return ::DeleteFileA(path.c_str()) ? 0 : LastErrno();
}

int MoveFileNoReplace(const std::string& from, const std::string& to) {
  // Without flags an existing target is refused, giving EEXIST, and a move to another volume fails
  // instead of turning into a copy.
  return ::MoveFileExA(from.c_str(), to.c_str(), 0) ? 0 : LastErrno();
}

int MoveFileReplacing(const std::string& from, const std::string& to) {
  // Write-through: back only once the move is on the disk, which durable
  // replacements rely on.
  return ::MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : LastErrno();
}

// Windows may refuse to replace a file that is still open, so callers cannot count on
// MoveFileReplacing while the target is in use.
bool ReplacesOpenFiles() { return false; }

int MakeTemporaryFolder(const std::string& prefix, std::string* path) {
  char base[MAX_PATH + 1] = {};
  const ::DWORD length = ::GetTempPathA(sizeof base, base);
  // The returned path ends in a backslash, so prefix is appended directly. A length above MAX_PATH
  // means that the buffer was too small and holds no usable path.
  if (length == 0 || length > MAX_PATH) return LastErrno();
  std::random_device seed;
  // Mixing in the process ID gives two processes different generator seeds even if seed() returned
  // the same number to both.
  std::mt19937 tails(seed() ^ ::GetCurrentProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[16];
    // Eight hex digits with leading zeros keep the tail's length fixed: 255 gives "000000ff".
    std::snprintf(tail, sizeof tail, "%08lx",
                  static_cast<unsigned long>(tails()));
    const std::string candidate = std::string(base) + prefix + tail;
    if (::CreateDirectoryA(candidate.c_str(), nullptr)) {
      *path = candidate;
      return 0;
    }
    // Only a taken name is worth another tail; a missing or protected base folder would fail the
    // same way each time.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return LastErrno();
  }
  return EEXIST;
}

std::FILE* OpenTemporaryStream() {
  char base[MAX_PATH + 1] = {};
  const ::DWORD length = ::GetTempPathA(sizeof base, base);
  if (length == 0 || length > MAX_PATH) return nullptr;
  char name[MAX_PATH + 1] = {};
  // Makes the file, under a name no other program holds at this moment.
  if (::GetTempFileNameA(base, "krn", 0, name) == 0) return nullptr;
  // "D": removed when closed; "T": kept in memory while it can be.
  std::FILE* file = std::fopen(name, "w+bTD");
  if (file == nullptr) ::DeleteFileA(name);
  return file;
}

}  // namespace kestrun
