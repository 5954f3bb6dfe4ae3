#include "platform/configuration_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/registry_edit.h"
#include "platform/registry_store.h"

namespace kestrun {
namespace {

constexpr char kZorvexKey[] = "SOFTWARE\\Zorvex";
constexpr char kSoundValue[] = "Sound";
// The temporaries of this writer: the prefix, the writer's process id, '-'
// and six letters or digits. Earlier writers named them the prefix and six
// letters or digits alone.
constexpr std::string_view kTemporaryPrefix = ".kestrun-registry-";
// A temporary whose writer cannot be told ended is left alone until it is
// this old: no write takes so long.
constexpr std::time_t kAbandonedAfterSeconds = 600;

// One value to set in the configuration.
struct ValueEdit {
  const char* keyPath;
  std::string valueName;
  std::string text;
  bool only;  // the key keeps no other value
};

std::string ConfiguredFile() {
  const char* chosen = std::getenv("KESTRUN_REGISTRY");
  return chosen != nullptr && *chosen != '\0' ? chosen : kDefaultRegistryPath;
}

std::string OwnerName(uid_t uid) {
  if (const passwd* entry = getpwuid(uid)) return entry->pw_name;
  return "user " + std::to_string(uid);
}

// The one line for a configuration file this user may not change.
std::string NotWritable(const std::string& path, int error, uid_t owner) {
  return "cannot write " + path + " (" + std::strerror(error) +
         "): it is the system's configuration; run this command as its "
         "owner (" +
         OwnerName(owner) +
         "), or point KESTRUN_REGISTRY at a file of your own";
}

// The one line for a folder in which the new file cannot be made.
std::string FolderNotWritable(const std::string& path,
                              const std::string& folder, int error) {
  if (error == EROFS)
    return "cannot write " + path + ": its folder " + folder +
           " lies on a read-only file system; mount it for writing, or "
           "point KESTRUN_REGISTRY at a file elsewhere";
  if (error == ENOENT)
    return "cannot write " + path + ": its folder " + folder +
           " does not exist; make it, or point KESTRUN_REGISTRY at a file "
           "in a folder that exists";
  struct stat status {};
  const std::string owner = stat(folder.c_str(), &status) == 0
                                ? OwnerName(status.st_uid)
                                : std::string("unknown");
  return "cannot write " + path + ": its folder " + folder +
         " is read-only for you (" + std::strerror(error) +
         "), and the file is replaced by a new one made in that folder; make "
         "the folder writable for you (its owner is " +
         owner + "), or point KESTRUN_REGISTRY at a file in a folder of your "
                 "own";
}

// Who the rewritten file belongs to: its owner and group as they are, given
// back by root or kept by the owner. A file its group may write, as the
// system's configuration is for the users who share the card, is rewritten
// by another member as the group's, with its mode, and becomes that
// member's: only root may give a file to another user. A user outside the
// group cannot give the group, and is refused as before.
FileOwner RewrittenOwner(const struct stat& status) {
  if (status.st_uid != geteuid() && geteuid() != 0 &&
      (status.st_mode & S_IWGRP) != 0) {
    return FileOwner{geteuid(), status.st_gid};
  }
  return FileOwner{status.st_uid, status.st_gid};
}

bool ReadWhole(int fd, std::string* bytes) {
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(buffer, static_cast<std::size_t>(got));
    if (bytes->size() > kMaxRegistryFileBytes) {
      errno = EFBIG;
      return false;
    }
  }
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsTail(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// Whether `name` is a temporary of a writer that has ended: this writer's
// pattern with the id of a process that no longer runs, or, of either
// pattern, one older than any write.
bool IsAbandoned(std::string_view name, const struct stat& status) {
  if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix)
    return false;
  const std::string_view rest = name.substr(kTemporaryPrefix.size());
  const bool old = std::time(nullptr) - status.st_mtime > kAbandonedAfterSeconds;
  if (IsTail(rest)) return old;
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || !IsTail(rest.substr(dash + 1)))
    return false;
  long pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > INT_MAX / 10) return false;
    pid = pid * 10 + (c - '0');
  }
  if (pid == getpid()) return false;
  return old || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

// Removes the temporaries of ended writers from `folder`: regular files
// only, never followed through a link, of this user or of `owner`, the
// configuration's owner, whom a write of this user's gives its temporary.
void RemoveAbandonedTemporaries(const std::string& folder, uid_t owner) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    struct stat status {};
    if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISREG(status.st_mode) &&
        (status.st_uid == geteuid() || status.st_uid == owner) &&
        IsAbandoned(entry->d_name, status))
      unlinkat(fd, entry->d_name, 0);
  }
  closedir(dir);
}

// The file the configuration's name leads to: itself, or the file its
// links name. Empty with *error set when a link leads nowhere.
std::string FileBehind(const std::string& named, std::string* error) {
  struct stat status {};
  if (lstat(named.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
    // Links among its folders are followed too: the rename lands in the
    // folder that holds the file.
    if (char* real = realpath(named.c_str(), nullptr)) {
      std::string path = real;
      std::free(real);
      return path;
    }
    return named;
  }
  if (char* real = realpath(named.c_str(), nullptr)) {
    std::string path = real;
    std::free(real);
    return path;
  }
  const int failed = errno;
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlink(named.c_str(), target.data(), target.size());
  target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  if (failed == ENOENT) {
    *error = "cannot write " + named + ": it is a symbolic link to " + target +
             ", which does not exist; make that file, or point "
             "KESTRUN_REGISTRY at the configuration itself";
  } else {
    *error = "cannot write " + named + ": its symbolic link to " + target +
             " cannot be followed (" + std::strerror(failed) + ")";
  }
  return std::string();
}

ConfigurationWrite WriteValue(const ValueEdit& edit) {
  ConfigurationWrite result;
  const std::string named = ConfiguredFile();
  // A link stays a link: the file it names is the one rewritten.
  const std::string path = FileBehind(named, &result.error);
  if (path.empty()) return result;

  std::string before;
  struct stat status {};
  bool exists = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    const File closer = File::Adopt(fd);
    exists = true;
    const bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      ReadWhole(fd, &before);
    if (!read) {
      result.error = "cannot read " + named + ": " +
                     (S_ISREG(status.st_mode) ? std::strerror(errno)
                                              : "not a regular file");
      return result;
    }
  } else if (errno != ENOENT) {
    result.error = "cannot read " + named + ": " + std::strerror(errno);
    return result;
  }

  // Before anything else can end this write: also when the file holds its
  // new value already (a killed run may have renamed its temporary over it
  // but not ended).
  const std::string folder = FolderOf(path);
  RemoveAbandonedTemporaries(folder, exists ? status.st_uid : geteuid());

  std::string after;
  if (exists) {
    std::string fault;
    std::optional<std::string> edited =
        edit.only ? SetOnlyTextValueInExport(before, edit.keyPath,
                                             edit.valueName, edit.text, &fault)
                  : SetTextValueInExport(before, edit.keyPath, edit.valueName,
                                         edit.text, &fault);
    if (!edited) {
      result.error = "cannot change " + named + ": " + fault;
      return result;
    }
    after = std::move(*edited);
  } else {
    after = NewExportWithTextValue(edit.keyPath, edit.valueName, edit.text);
  }
  if (exists && after == before) {
    result.ok = true;
    return result;
  }

  // A file this user may not write is left alone, even where the folder
  // would let a new file take its place.
  const uid_t owner = exists ? status.st_uid : getuid();
  if (exists && access(path.c_str(), W_OK) != 0) {
    result.error = NotWritable(named, errno, owner);
    return result;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    result.error = FolderNotWritable(named, folder, errno);
    return result;
  }

  DurableReplacement how;
  how.mode = exists ? (status.st_mode & 07777) : 0644;
  if (exists) how.owner = RewrittenOwner(status);
  how.temporaryPrefix =
      std::string(kTemporaryPrefix) + std::to_string(getpid()) + "-";
  const DurableWrite written =
      ReplaceFileDurably(path, after.data(), after.size(), how);
  switch (written.failed) {
    case DurableStep::kNone:
      result.ok = true;
      return result;
    case DurableStep::kCreate:
      result.error = written.error == EACCES || written.error == EPERM ||
                             written.error == EROFS
                         ? FolderNotWritable(named, folder, written.error)
                         : "cannot write " + named + ": " +
                               std::strerror(written.error);
      return result;
    case DurableStep::kOwner:
      // The file would change hands: only its owner or root may rewrite it.
      result.error = NotWritable(named, written.error, owner);
      return result;
    case DurableStep::kWrite:
    case DurableStep::kMove:
      result.error = "cannot write " + named + ": " +
                     std::strerror(written.error);
      return result;
    case DurableStep::kFlushFolder:
      result.error = named + " holds the new value, but its folder could not "
                     "be flushed to the disk (" +
                     std::strerror(written.error) +
                     "): a power cut now could bring back the old file";
      return result;
  }
  return result;
}

}  // namespace

std::string ConfigurationPlace() { return ConfiguredFile(); }

std::string CardConfigurationPlace() { return ConfiguredFile(); }

ConfigurationWrite WriteConfiguredBank(const std::string& bankPath) {
  return WriteValue({kZorvexKey, kSoundValue, bankPath, false});
}

ConfigurationWrite WriteConfiguredCard(const std::string& cardName) {
  if (std::string problem = ConfiguredCardNameProblem(cardName);
      !problem.empty()) {
    ConfigurationWrite refused;
    refused.error = "cannot name card " + cardName + ": " + problem;
    return refused;
  }
  return WriteValue({kConfiguredCardKey, cardName, "", true});
}

std::unique_ptr<Registry> ReadConfigurationNow(std::FILE* errors) {
  return std::make_unique<RegistryStore>(LoadConfigurationStore(
      std::getenv("KESTRUN_REGISTRY"), kDefaultRegistryPath, errors));
}

}  // namespace kestrun
