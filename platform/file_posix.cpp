#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/file.h"
#include "platform/file_posix.h"

namespace kestrun {
namespace {

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

FileKind FileKindOfMode(unsigned mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode)) return FileKind::kCharacterDevice;
  if (S_ISBLK(mode)) return FileKind::kBlockDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  return FileKind::kOther;
}

File File::Open(const std::string& path, FileAccess access, int* error) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting, and O_NOCTTY keeps a
  // terminal from becoming the process's controlling one. Callers can then ask Status what they
  // opened.
  const int flags = (access == FileAccess::kReadWrite ? O_RDWR : O_RDONLY) |
                    O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    *error = errno;
    return File();
  }
  *error = 0;
  return File(fd);
}

File File::CreateNew(const std::string& path, int* error) {
  // O_EXCL makes the check for an existing name and the creation one step, so of two racing
  // creators one gets EEXIST. The umask cuts 0666 down.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno;
    return File();
  }
  *error = 0;
  return File(fd);
}

void File::Close() {
  if (is_open()) ::close(Descriptor(handle_));
  // Resetting the handle makes a second Close do nothing, instead of closing a descriptor number
  // that may have been reused.
  handle_ = kClosed;
}

int File::Status(FileStatus* status) const {
  struct stat st {};
  if (::fstat(Descriptor(handle_), &st) != 0) return errno;
  status->kind = FileKindOfMode(st.st_mode);
  status->size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                 std::size_t* got) const {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  int failure = 0;
  // pread may give less than asked, so the loop goes on from where it stopped: of 100 bytes with
  // 60 read, the next call asks for 40 at offset + 60. The end of the file leaves failure at 0, so
  // a *got below size is its only sign. After an error *got still counts the bytes already read.
  while (done < size) {
    const ssize_t n = ::pread(Descriptor(handle_), bytes + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  *got = done;
  return failure;
}

int File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(Descriptor(handle_), bytes + done, size - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that moves nothing would otherwise repeat forever.
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int File::SetSize(std::uint64_t size) {
  return ::ftruncate(Descriptor(handle_), static_cast<off_t>(size)) == 0
             ? 0
             : errno;
}

int File::Reserve(std::uint64_t size) {
  const int failed =
      ::posix_fallocate(Descriptor(handle_), 0, static_cast<off_t>(size));
  // posix_fallocate returns its error instead of setting errno. The two codes for a reservation
  // that cannot be made count as success, and a shortage then shows at the write.
  return failed == EOPNOTSUPP || failed == EINVAL ? 0 : failed;
}

int File::Sync() {
  while (::fsync(Descriptor(handle_)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int File::StartSync(std::uint64_t offset, std::uint64_t size) {
  return ::sync_file_range(Descriptor(handle_), static_cast<off_t>(offset),
                           static_cast<off_t>(size),
                           SYNC_FILE_RANGE_WRITE) == 0
             ? 0
             : errno;
}

int File::TryLock(FileLockKind kind) {
  const int operation = kind == FileLockKind::kExclusive ? LOCK_EX : LOCK_SH;
  // The lock belongs to this open of the file, so a second open in the same process competes for
  // it too. LOCK_NB turns waiting into EWOULDBLOCK.
  return ::flock(Descriptor(handle_), operation | LOCK_NB) == 0 ? 0 : errno;
}

std::FILE* File::ReleaseToStream(int* error) {
  std::FILE* stream = ::fdopen(Descriptor(handle_), "rb");
  if (stream == nullptr) {
    *error = errno;
    // The File ends up closed on failure as well; errno is stored first because closing may change
    // it.
    Close();
    return nullptr;
  }
  handle_ = kClosed;  // the stream owns the descriptor now
  *error = 0;
  return stream;
}

FileMapping FileMapping::Map(const File& file, std::size_t size,
                             bool writable, int* error) {
  const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  // MAP_SHARED carries stores through to the file, and the mapping stays valid after the
  // descriptor is closed. A size of 0 fails with EINVAL.
  void* map = ::mmap(nullptr, size, protection, MAP_SHARED,
                     static_cast<int>(file.handle()), 0);
  FileMapping mapping;
  if (map == MAP_FAILED) {
    *error = errno;
    return mapping;
  }
  *error = 0;
  mapping.data_ = static_cast<unsigned char*>(map);
  mapping.size_ = size;
  return mapping;
}

int FileMapping::Flush() {
  if (data_ == nullptr) return 0;
  return ::msync(data_, size_, MS_SYNC) == 0 ? 0 : errno;
}

void FileMapping::Unmap() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

bool IsNoRoomError(int error) { return error == ENOSPC || error == EDQUOT; }

bool IsPathSeparator(char c) { return c == '/'; }

char PathSeparator() { return '/'; }

// A backslash is legal in POSIX names but is refused here too, as on Windows.
const char* CharactersOutsideFileNames() { return "/\\"; }

std::string CanonicalFileName(const std::string& name) { return name; }

bool SameFileName(const std::string& a, const std::string& b) {
  return a == b;
}

int PathStatus(const std::string& path, FileStatus* status) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  status->kind = FileKindOfMode(st.st_mode);
  status->size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int MoveFileNoReplace(const std::string& from, const std::string& to) {
  // A hard link refuses an existing name in one step; the old name goes
  // after.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  // Kept before lstat and rename can overwrite errno. EEXIST leaves here as the answer for a taken
  // name.
  const int failed = errno;
  if (failed != EPERM && failed != EOPNOTSUPP) return failed;
  // A file system without hard links: check, then rename.
  struct stat st {};
  // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int MoveFileReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool ReplacesOpenFiles() { return true; }

int MakeTemporaryFolder(const std::string& prefix, std::string* path) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
      prefix + "XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so it needs a writable, terminated copy. With
  // TMPDIR unset and the prefix "run-", the pattern is "/tmp/run-XXXXXX".
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return errno;
  *path = buffer.data();
  return 0;
}

std::FILE* OpenTemporaryStream() { return std::tmpfile(); }

}  // namespace kestrun
