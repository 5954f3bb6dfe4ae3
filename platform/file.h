// Files as the emulated card, the loader and the tools use them, the same on
// Linux and Windows: open an existing file or create a new one, ask what it
// is and how long, read and write at an offset, set its length, take a
// non-blocking lock, flush it to the disk, map it into memory, move and
// remove files, and make a temporary folder.
//
// Failures are values: 0 for success, else an errno value. On Windows the
// system's error is translated to the errno of the same meaning
// (ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND are ENOENT,
// ERROR_ACCESS_DENIED EACCES, ERROR_FILE_EXISTS EEXIST, ERROR_DISK_FULL
// ENOSPC, ERROR_LOCK_VIOLATION and ERROR_SHARING_VIOLATION EWOULDBLOCK;
// anything else without a counterpart EIO), so that callers, their status
// codes and their messages (std::strerror) do not depend on the system.
//
// Locks: TryLock never waits. A lock goes with the open file (closing it or
// the end of the process releases it). On Linux it is flock(2) on the whole
// file. Windows locks are mandatory (a locked byte cannot be read through any
// other open), so there the lock covers one byte far past the end of any
// file this system makes, kLockByte: every open may still read and write all
// data while the lock tells holders apart.
//
// Opens never wait (a FIFO without a writer opens at once) and are not
// inherited by child programs. On Windows every open shares reading, writing
// and deleting with other opens, as opens do on Linux.
//
// Thread rules: a File or FileMapping is used by one thread at a time; the
// free functions keep no state.
#ifndef KESTRUN_PLATFORM_FILE_H_
#define KESTRUN_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kestrun {

// A stdio stream that closes itself: what File::ReleaseToStream and fopen
// hand over, held for one scope.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

enum class FileKind {
  kRegular,
  kFolder,
  kFifo,  // on Windows, a named pipe
  kCharacterDevice,
  kBlockDevice,
  kSocket,
  kOther,
};

// What a file of `kind` is, for messages: "a regular file", "a folder",
// "a FIFO", "a character device", "a block device", "a socket", or "not a
// file" for anything else.
const char* FileKindName(FileKind kind);

struct FileStatus {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;  // bytes; meaningful for a regular file
};

enum class FileAccess { kRead, kReadWrite };
enum class FileLockKind { kShared, kExclusive };

// The byte that Windows locks stand on: past any file this system makes.
constexpr std::uint64_t kLockByte = 0x7FFF'FFFF'FFFF'FFF0ull;

class File {
 public:
  File() = default;  // not open
  ~File() { Close(); }
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens the existing file `path`. A folder opens for kRead (Status then
  // says kFolder) and fails with EISDIR for kReadWrite. Not open on failure,
  // with *error set.
  static File Open(const std::string& path, FileAccess access, int* error);
  // Creates `path` for reading and writing; EEXIST when anything is there.
  static File CreateNew(const std::string& path, int* error);
  // Takes over `handle`, a file descriptor (Linux) or HANDLE (Windows)
  // opened by the caller: the File closes it.
  static File Adopt(std::intptr_t handle) { return File(handle); }

  bool is_open() const { return handle_ != kClosed; }
  void Close();

  // The kind and length of the open file. 0 or an errno.
  int Status(FileStatus* status) const;
  // Reads up to `size` bytes at `offset`, resuming after short reads and
  // interruptions; fewer only at the end of the file. *got is the number of
  // bytes read, also on failure. 0 or an errno.
  int ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
             std::size_t* got) const;
  // Writes all `size` bytes at `offset`. 0 or an errno; on failure a
  // leading part may have been written.
  int WriteAt(std::uint64_t offset, const void* buffer, std::size_t size);
  // Sets the file's length; new bytes read as zeros.
  int SetSize(std::uint64_t size);
  // Gives the first `size` bytes their room on disk now, where the file
  // system can say so in advance (a full disk shows here, not at a later
  // write). 0 where it cannot tell in advance.
  int Reserve(std::uint64_t size);
  // Flushes what was written to the file, its length and its other
  // attributes to the disk, returning once they are there: fsync(2) on
  // Linux, FlushFileBuffers on Windows (the file must be open kReadWrite
  // there). 0 or an errno.
  int Sync();
  // Starts writing the `size` bytes at `offset` to the disk, without
  // waiting for them (Linux sync_file_range(2) SYNC_FILE_RANGE_WRITE), so
  // that a later Sync finds less left to do; it makes nothing durable by
  // itself. Does nothing on Windows. 0 or an errno.
  int StartSync(std::uint64_t offset, std::uint64_t size);
  // Takes the lock without waiting. EWOULDBLOCK when another open holds a
  // lock that conflicts.
  int TryLock(FileLockKind kind);
  // Hands the open file over to a C stream for binary reading ("rb"), and
  // is closed itself. Null (and closed) on failure, with *error set.
  std::FILE* ReleaseToStream(int* error);

  // The system's handle: a file descriptor on Linux, a HANDLE on Windows.
  std::intptr_t handle() const { return handle_; }

 private:
  static constexpr std::intptr_t kClosed = -1;  // -1 on both systems
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kClosed;
};

// A shared mapping of the start of a file: writes through it reach the file,
// and reads see what others write to the file.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping() { Unmap(); }
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Maps the first `size` bytes (not 0) of `file`, writable only when asked
  // (the file must then be open kReadWrite). Not mapped on failure, with
  // *error set. The mapping outlives the File's own open.
  static FileMapping Map(const File& file, std::size_t size, bool writable,
                         int* error);

  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Writes the pages changed through the mapping to the file: msync(2)
  // MS_SYNC on Linux (to the disk too), FlushViewOfFile on Windows (to the
  // file; File::Sync then takes them to the disk). 0 or an errno.
  int Flush();
  void Unmap();

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Whether the errno `error` says the disk (or the user's quota on it) is
// full: ENOSPC, and on Linux EDQUOT.
bool IsNoRoomError(int error);

// Whether `c` separates folders in a path: '/' on Linux; '/' and '\' on
// Windows.
bool IsPathSeparator(char c);
// The separator this system writes: '/' on Linux, '\' on Windows.
char PathSeparator();
// Characters that may not stand in one plain file name of this system's own
// (besides NUL): '/' and '\' on both systems, so that a name means the same
// file on both; on Windows ':' too (a drive, or a stream of another file).
const char* CharactersOutsideFileNames();

// The file name `name` as the system keeps it: on Windows without trailing
// dots and spaces, which Windows drops ("K0." and "K0 " are "K0"); on Linux
// `name` itself. Case stays as given: Windows finds a file whatever the
// case of its name, and keeps the case it was made with.
std::string CanonicalFileName(const std::string& name);
// Whether the two names name the same file in one folder: on Windows their
// canonical forms compared without case (ASCII letters), so "k0", "K0." and
// "K0" are one; on Linux byte for byte.
bool SameFileName(const std::string& a, const std::string& b);

// The kind and length of what `path` names (following symbolic links),
// without opening it for reading: asking never waits and never takes a
// named pipe's connection. 0 or an errno.
int PathStatus(const std::string& path, FileStatus* status);
// Removes the file `path` (not a folder). 0 or an errno.
int RemoveFile(const std::string& path);
// Moves the file `from` to `to`, which must not exist (EEXIST): no other
// file is ever replaced.
int MoveFileNoReplace(const std::string& from, const std::string& to);
// Moves the file `from` over `to`, replacing it. On Windows the call
// returns once the move is on the disk (MOVEFILE_WRITE_THROUGH).
int MoveFileReplacing(const std::string& from, const std::string& to);
// Whether MoveFileReplacing replaces a file that is open: yes on Linux; on
// Windows an open (or mapped) file cannot be replaced.
bool ReplacesOpenFiles();
// Makes a new empty folder, `prefix` followed by a unique tail, in the
// system's folder for temporary files ($TMPDIR or /tmp on Linux,
// GetTempPath on Windows). Its path in *path. 0 or an errno.
int MakeTemporaryFolder(const std::string& prefix, std::string* path);
// An anonymous temporary file open for reading and writing in binary, gone
// once it is closed; null when none could be made. On Linux tmpfile(3). On
// Windows a file of a unique name in GetTempPath: the C library's tmpfile
// takes its names in the drive's root from a count of its own, which other
// programs running at the same moment reach as well.
std::FILE* OpenTemporaryStream();

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_FILE_H_
