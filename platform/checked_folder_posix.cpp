#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/checked_folder.h"
#include "platform/durable_file_posix.h"
#include "platform/file.h"
#include "platform/file_posix.h"

namespace kestrun {
namespace {

constexpr int kNoFollow = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Whether user `uid` is a member of group `gid`: this process by its own
// groups, anyone else by the system's group database.
bool InGroup(uid_t uid, gid_t gid) {
  if (uid == ::geteuid()) {
    if (::getegid() == gid) return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) == count &&
        std::find(groups.begin(), groups.end(), gid) != groups.end()) {
      return true;
    }
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  if (entry.pw_gid == gid) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0)
      return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Who may write the reference file, and so may have written a trusted one.
class Writers {
 public:
  explicit Writers(const std::string& reference) {
    struct stat status {};
    if (!reference.empty() && ::stat(reference.c_str(), &status) == 0) {
      reference_ = status;
      // This user may write it by an access list the mode does not show.
      selfWrites_ =
          ::faccessat(AT_FDCWD, reference.c_str(), W_OK, AT_EACCESS) == 0;
    }
  }

  bool Includes(uid_t uid) const {
    if (uid == 0) return true;
    if (!reference_) return uid == ::geteuid();
    if (uid == reference_->st_uid || OthersWrite()) return true;
    if (uid == ::geteuid() && selfWrites_) return true;
    return (reference_->st_mode & S_IWGRP) != 0 &&
           InGroup(uid, reference_->st_gid);
  }
  // Whether the members of `gid` all may write the reference.
  bool GroupWrites(gid_t gid) const {
    return reference_ &&
           (OthersWrite() || ((reference_->st_mode & S_IWGRP) != 0 &&
                              reference_->st_gid == gid));
  }
  bool OthersWrite() const {
    return reference_ && (reference_->st_mode & S_IWOTH) != 0;
  }
  // Whether write bits of `mode` with group `gid` let no one else write.
  bool Cover(mode_t mode, gid_t gid) const {
    return ((mode & S_IWGRP) == 0 || GroupWrites(gid)) &&
           ((mode & S_IWOTH) == 0 || OthersWrite());
  }
  // The read bits a file of theirs gets: as the reference's.
  mode_t ReadBits() const {
    return reference_ ? reference_->st_mode & (S_IRGRP | S_IROTH)
                      : S_IRGRP | S_IROTH;
  }

 private:
  std::optional<struct stat> reference_;
  bool selfWrites_ = false;
};

std::string OwnerText(uid_t uid) {
  return "another user (uid " + std::to_string(uid) + ")";
}

std::string FileDistrust(const struct stat& status, const Writers& writers) {
  if (!S_ISREG(status.st_mode)) {
    return std::string("it is ") +
           FileKindName(FileKindOfMode(status.st_mode)) +
           ", not a regular file";
  }
  if (!writers.Includes(status.st_uid))
    return "it belongs to " + OwnerText(status.st_uid);
  if (!writers.Cover(status.st_mode, status.st_gid))
    return "other users can write it";
  if (status.st_nlink != 1) return "it has another name (a hard link)";
  return {};
}

std::string FolderDistrust(const std::string& path, const struct stat& status,
                           const Writers& writers) {
  if (!S_ISDIR(status.st_mode)) return path + " is not a folder";
  if (!writers.Includes(status.st_uid))
    return "its folder " + path + " belongs to " + OwnerText(status.st_uid);
  // In a sticky folder no one but a file's owner replaces or removes it.
  if ((status.st_mode & S_ISVTX) == 0 &&
      !writers.Cover(status.st_mode, status.st_gid)) {
    return "other users can write into its folder " + path;
  }
  return {};
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

class PosixCheckedFolder final : public CheckedFolder {
 public:
  PosixCheckedFolder(const std::string& path, const std::string& reference)
      : path_(WithoutTrailingSlashes(path)), writers_(reference) {
    Open();
  }

  CheckedFile Read(const std::string& name, std::size_t maxBytes) override {
    CheckedFile file;
    if (!folder_.is_open()) {
      // Through a symbolic link only to tell that something is there: no
      // file is opened by way of it.
      struct stat status {};
      if (openError_ == ELOOP &&
          ::stat((path_ + "/" + name).c_str(), &status) == 0) {
        file.state = CheckedFile::State::kUntrusted;
        file.reason = "its folder " + path_ + " is a symbolic link";
      } else if (openError_ != ENOENT && openError_ != ENOTDIR &&
                 openError_ != ELOOP) {
        file.state = CheckedFile::State::kUnreadable;  // say, no access
        file.reason = std::strerror(openError_);
      }
      return file;
    }
    const int folder = static_cast<int>(folder_.handle());
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return file;
      file.state = CheckedFile::State::kUnreadable;
      file.reason = std::strerror(errno);
      return file;
    }
    if (S_ISLNK(named.st_mode)) {
      file.state = CheckedFile::State::kUntrusted;
      file.reason = "it is a symbolic link";
      return file;
    }
    std::string distrust =
        S_ISREG(named.st_mode) ? std::string() : FileDistrust(named, writers_);
    if (!distrust.empty()) {
      file.state = CheckedFile::State::kUntrusted;
      file.reason = distrust;
      return file;
    }
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | kNoFollow);
    if (fd < 0) {
      file.state = errno == ENOENT ? CheckedFile::State::kNone
                                   : CheckedFile::State::kUnreadable;
      file.reason = std::strerror(errno);
      return file;
    }
    const File opened = File::Adopt(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      distrust = std::strerror(errno);
    } else if (status.st_dev != named.st_dev || status.st_ino != named.st_ino) {
      distrust = "it was replaced while it was opened";
    } else {
      distrust = FileDistrust(status, writers_);
    }
    if (distrust.empty()) distrust = folderDistrust_;
    if (!distrust.empty()) {
      file.state = CheckedFile::State::kUntrusted;
      file.reason = distrust;
      return file;
    }
    file.state = CheckedFile::State::kRead;
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes) return file;
    file.bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    opened.ReadAt(0, file.bytes.data(), file.bytes.size(), &got);
    file.bytes.resize(got);
    return file;
  }

  bool Exists(const std::string& name) override {
    if (!folder_.is_open()) return false;
    struct stat status {};
    return ::fstatat(static_cast<int>(folder_.handle()), name.c_str(), &status,
                     AT_SYMLINK_NOFOLLOW) == 0;
  }

  bool Write(const std::string& name, const std::vector<std::uint8_t>& bytes,
             std::string* reason) override {
    if (!folder_.is_open() && openError_ == ENOENT) Make();
    if (!folder_.is_open()) {
      *reason = openError_ == ENOTDIR ? path_ + " is not a folder"
                : openError_ == ELOOP ? path_ + " is a symbolic link"
                                      : std::strerror(openError_);
      return false;
    }
    // A file kept where it would not be trusted would never be used.
    if (!folderDistrust_.empty()) {
      *reason = folderDistrust_;
      return false;
    }
    DurableReplacement how;
    how.mode = S_IRUSR | S_IWUSR | writers_.ReadBits();
    how.temporaryPrefix = ".kestrun-journal-";
    const int folder = static_cast<int>(folder_.handle());
    const DurableWrite written =
        ReplaceInFolder(folder, name, bytes.data(), bytes.size(), how);
    if (!written.ok()) {
      *reason = std::strerror(written.error);
      // Replaced, but not known to be on the disk: not relied upon.
      if (written.failed == DurableStep::kFlushFolder)
        ::unlinkat(folder, name.c_str(), 0);
      return false;
    }
    return true;
  }

  bool Remove(const std::string& name) override {
    if (!folder_.is_open()) return true;
    const int folder = static_cast<int>(folder_.handle());
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
      return false;
    // The removal itself reaches the disk with the folder.
    ::fsync(folder);
    return true;
  }

 private:
  void Open() {
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | kNoFollow);
    // A folder this user may search but not list still serves its files by
    // name (it cannot be flushed through such a handle, though).
    if (fd < 0 && errno == EACCES)
      fd = ::open(path_.c_str(), O_PATH | O_DIRECTORY | kNoFollow);
    if (fd < 0) {
      openError_ = errno;
      // O_DIRECTORY and O_NOFOLLOW on a link: ENOTDIR on some kernels.
      struct stat status {};
      if (openError_ == ENOTDIR && ::lstat(path_.c_str(), &status) == 0 &&
          S_ISLNK(status.st_mode)) {
        openError_ = ELOOP;
      }
      return;
    }
    folder_ = File::Adopt(fd);
    openError_ = 0;
    struct stat status {};
    folderDistrust_ = ::fstat(fd, &status) != 0
                          ? std::string(std::strerror(errno))
                          : FolderDistrust(path_, status, writers_);
  }

  // Makes the folder as its parent is: group-writable, of its group and
  // set-group-id when the parent lets its group write.
  void Make() {
    const std::size_t slash = path_.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                : path_.substr(0, slash);
    const std::string name =
        slash == std::string::npos ? path_ : path_.substr(slash + 1);
    const int parentFd =
        ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
      openError_ = errno;
      return;
    }
    const File parent = File::Adopt(parentFd);
    struct stat parentStatus {};
    if (::fstat(parentFd, &parentStatus) != 0) {
      openError_ = errno;
      return;
    }
    const bool shared = (parentStatus.st_mode & S_IWGRP) != 0;
    const bool made = ::mkdirat(parentFd, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
      openError_ = errno;
      return;
    }
    const int fd =
        ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | kNoFollow);
    if (fd < 0) {
      openError_ = errno;
      return;
    }
    File folder = File::Adopt(fd);
    struct stat status {};
    if (made && ::fstat(fd, &status) == 0) {
      // Given its group and mode in full, whatever the umask.
      if (shared && status.st_gid != parentStatus.st_gid)
        ::fchown(fd, static_cast<uid_t>(-1), parentStatus.st_gid);
      const mode_t mode = shared ? 0775 | (parentStatus.st_mode & S_ISGID)
                                 : mode_t{0755};
      ::fchmod(fd, mode);
      ::fsync(parentFd);
    }
    folder.Close();
    Open();
  }

  std::string path_;
  Writers writers_;
  File folder_;
  int openError_ = ENOENT;
  std::string folderDistrust_;
};

}  // namespace

std::unique_ptr<CheckedFolder> OpenCheckedFolder(const std::string& path,
                                                 const std::string& reference) {
  return std::make_unique<PosixCheckedFolder>(path, reference);
}

}  // namespace kestrun
