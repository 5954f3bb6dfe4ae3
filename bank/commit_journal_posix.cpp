// The commit journal's files on Linux: $KESTRUN_DEVICES/.journal (or the
// default devices folder's), trusted when the folder and the file belong to
// this user or root and the folder gives no one else write access.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "bank/commit_journal.h"
#include "emulator/card_folder.h"

namespace kestrun {
namespace {

constexpr char kJournalFolderName[] = ".journal";

bool OwnedByUs(const struct stat& status) {
  return status.st_uid == ::geteuid() || status.st_uid == 0;
}

// Why the journal folder may not be trusted, or "".
std::string FolderDistrust(const std::string& folder) {
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return folder + " is not a folder";
  if (!OwnedByUs(status)) {
    return "its folder " + folder + " belongs to another user (uid " +
           std::to_string(status.st_uid) + ")";
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "other users can write into its folder " + folder;
  }
  return {};
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

std::string CommitJournalFolder(const std::string& devicesFolder) {
  const std::string devices =
      devicesFolder.empty() ? DevicesFolder() : devicesFolder;
  return CardImagePath(devices, kJournalFolderName);
}

bool CommitJournalExists(const std::string& folder, const std::string& card) {
  struct stat status {};
  return ::lstat(CommitJournalPath(folder, card).c_str(), &status) == 0;
}

JournalFile ReadCommitJournal(const std::string& folder,
                              const std::string& card) {
  JournalFile file;
  const std::string path = CommitJournalPath(folder, card);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC |
                                          O_NONBLOCK);
  if (fd < 0) {
    // No journal, or no journal folder (or a file in its place).
    if (errno == ENOENT || errno == ENOTDIR) return file;
    file.state = errno == ELOOP ? JournalFile::State::kUntrusted
                                : JournalFile::State::kUnreadable;
    file.reason = errno == ELOOP ? "it is a symbolic link"
                                 : std::string(std::strerror(errno));
    return file;
  }
  struct stat status {};
  std::string distrust;
  if (::fstat(fd, &status) != 0) {
    distrust = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    distrust = "it is not a regular file";
  } else if (!OwnedByUs(status)) {
    distrust = "it belongs to another user (uid " +
               std::to_string(status.st_uid) + ")";
  } else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    distrust = "other users can write it";
  } else {
    distrust = FolderDistrust(folder);
  }
  if (!distrust.empty()) {
    ::close(fd);
    file.state = JournalFile::State::kUntrusted;
    file.reason = distrust;
    return file;
  }
  if (status.st_size > static_cast<off_t>(kJournalMaxBytes)) {
    ::close(fd);
    file.state = JournalFile::State::kRead;  // too long to be one: torn
    return file;
  }
  file.bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t got = 0;
  while (got < file.bytes.size()) {
    const ssize_t n = ::read(fd, file.bytes.data() + got,
                             file.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  file.bytes.resize(got);
  file.state = JournalFile::State::kRead;
  return file;
}

bool WriteCommitJournal(const std::string& folder, const std::string& card,
                        const std::vector<std::uint8_t>& bytes,
                        std::string* reason) {
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *reason = std::strerror(errno);
    return false;
  }
  // A journal kept where it would not be trusted would never be used.
  const std::string distrust = FolderDistrust(folder);
  if (!distrust.empty()) {
    *reason = distrust;
    return false;
  }
  const std::string path = CommitJournalPath(folder, card);
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        0644);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  const bool written = WriteAll(fd, bytes.data(), bytes.size()) &&
                       ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written || !SyncFolder(folder)) {
    *reason = std::strerror(written ? errno : error);
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

bool RemoveCommitJournal(const std::string& folder, const std::string& card) {
  if (::unlink(CommitJournalPath(folder, card).c_str()) != 0 &&
      errno != ENOENT) {
    return false;
  }
  SyncFolder(folder);
  return true;
}

}  // namespace kestrun
