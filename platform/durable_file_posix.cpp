#include "platform/durable_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/file.h"

namespace kestrun {
namespace {

// `prefix` and six letters or digits.
std::string TemporaryName(const std::string& prefix, std::mt19937& tails) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = prefix;
  for (int i = 0; i < 6; ++i) name += kLetters[tails() % (sizeof kLetters - 1)];
  return name;
}

constexpr int kAttempts = 100;

int SyncFolder(int folder) {
  while (::fsync(folder) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

DurableWrite Failed(DurableStep step, int error) {
  return DurableWrite{error, step};
}

// The owner, the mode, the bytes and the flush of the open temporary.
DurableWrite FillTemporary(File& file, const void* bytes, std::size_t size,
                           const DurableReplacement& how) {
  const int fd = static_cast<int>(file.handle());
  if (how.owner) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return Failed(DurableStep::kOwner, errno);
    if ((status.st_uid != how.owner->user ||
         status.st_gid != how.owner->group) &&
        ::fchown(fd, how.owner->user, how.owner->group) != 0) {
      return Failed(DurableStep::kOwner, errno);
    }
  }
  // After fchown, which clears the set-id bits.
  if (::fchmod(fd, static_cast<mode_t>(how.mode & 07777)) != 0) {
    return Failed(DurableStep::kWrite, errno);
  }
  if (const int failed = file.WriteAt(0, bytes, size)) {
    return Failed(DurableStep::kWrite, failed);
  }
  if (const int failed = file.Sync()) return Failed(DurableStep::kWrite, failed);
  return {};
}

// An unnamed file in the folder, or a closed File where the file system
// makes none (or /proc, through which it gets its name, is missing).
File UnnamedTemporary(int folder) {
  if (::faccessat(AT_FDCWD, "/proc/self/fd", X_OK, 0) != 0) return File();
  const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return fd < 0 ? File() : File::Adopt(fd);
}

// Gives the unnamed `file` a temporary name in the folder.
DurableWrite NameUnnamed(int folder, const File& file,
                         const std::string& prefix, std::mt19937& tails,
                         std::string* name) {
  const std::string self =
      "/proc/self/fd/" + std::to_string(static_cast<int>(file.handle()));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *name = TemporaryName(prefix, tails);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name->c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
      return {};
    }
    if (errno != EEXIST) return Failed(DurableStep::kCreate, errno);
  }
  return Failed(DurableStep::kCreate, EEXIST);
}

File NamedTemporary(int folder, const std::string& prefix, std::mt19937& tails,
                    std::string* name, int* error) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *name = TemporaryName(prefix, tails);
    const int fd =
        ::openat(folder, name->c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return File::Adopt(fd);
    if (errno != EEXIST) {
      *error = errno;
      return File();
    }
  }
  *error = EEXIST;
  return File();
}

}  // namespace

DurableWrite ReplaceInFolder(int folder, const std::string& name,
                             const void* bytes, std::size_t size,
                             const DurableReplacement& how) {
  std::random_device seed;
  std::mt19937 tails(seed());
  std::string temporary;
  File file = UnnamedTemporary(folder);
  if (file.is_open()) {
    DurableWrite filled = FillTemporary(file, bytes, size, how);
    if (!filled.ok()) return filled;
    DurableWrite named =
        NameUnnamed(folder, file, how.temporaryPrefix, tails, &temporary);
    // Without a name the file goes with its descriptor; a named one is made
    // below instead (a file system that makes unnamed files but cannot link
    // them).
    if (!named.ok()) file.Close();
  }
  if (!file.is_open()) {
    int error = 0;
    file = NamedTemporary(folder, how.temporaryPrefix, tails, &temporary,
                          &error);
    if (!file.is_open()) return Failed(DurableStep::kCreate, error);
    DurableWrite filled = FillTemporary(file, bytes, size, how);
    if (!filled.ok()) {
      ::unlinkat(folder, temporary.c_str(), 0);
      return filled;
    }
  }
  file.Close();
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    return Failed(DurableStep::kMove, error);
  }
  if (const int failed = SyncFolder(folder)) {
    return Failed(DurableStep::kFlushFolder, failed);
  }
  return {};
}

DurableWrite ReplaceFileDurably(const std::string& path, const void* bytes,
                                std::size_t size,
                                const DurableReplacement& how) {
  const std::size_t slash = path.rfind('/');
  const std::string folderPath =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  const int folder =
      ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Failed(DurableStep::kCreate, errno);
  const File closer = File::Adopt(folder);
  return ReplaceInFolder(folder, name, bytes, size, how);
}

}  // namespace kestrun
