#include "platform/configuration_write.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry_edit.h"
#include "platform/registry_store.h"

namespace kestrun {
namespace {

constexpr char kZorvexKey[] = "SOFTWARE\\Zorvex";
constexpr char kSoundValue[] = "Sound";

std::string ConfiguredFile() {
  const char* chosen = std::getenv("KESTRUN_REGISTRY");
  return chosen != nullptr && *chosen != '\0' ? chosen : kDefaultRegistryPath;
}

std::string OwnerName(uid_t uid) {
  if (const passwd* entry = getpwuid(uid)) return entry->pw_name;
  return "user " + std::to_string(uid);
}

// The one line for a configuration this user may not change.
std::string NotWritable(const std::string& path, int error, uid_t owner) {
  return "cannot write " + path + " (" + std::strerror(error) +
         "): it is the system's configuration; run this command as its "
         "owner (" +
         OwnerName(owner) +
         "), or point KESTRUN_REGISTRY at a file of your own";
}

// A file its group may write, as the system's configuration is for the
// users who share the card: a member rewrites it as the group's, with its
// mode, and becomes its owner (only root could give it back to another).
bool SharedWithGroup(const struct stat& status) {
  return (status.st_mode & S_IWGRP) != 0;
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

bool WriteWhole(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string ConfigurationPlace() { return ConfiguredFile(); }

ConfigurationWrite WriteConfiguredBank(const std::string& bankPath) {
  ConfigurationWrite result;
  const std::string named = ConfiguredFile();
  // A link stays a link: the file it names is the one rewritten.
  std::string path = named;
  if (char* real = realpath(named.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }

  std::string before;
  struct stat status {};
  bool exists = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    exists = true;
    const bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      ReadWhole(fd, &before);
    const int error = errno;
    close(fd);
    if (!read) {
      result.error = "cannot read " + named + ": " +
                     (S_ISREG(status.st_mode) ? std::strerror(error)
                                              : "not a regular file");
      return result;
    }
  } else if (errno != ENOENT) {
    result.error = "cannot read " + named + ": " + std::strerror(errno);
    return result;
  }

  std::string after;
  if (exists) {
    std::string fault;
    std::optional<std::string> edited =
        SetTextValueInExport(before, kZorvexKey, kSoundValue, bankPath, &fault);
    if (!edited) {
      result.error = "cannot set the bank in " + named + ": " + fault;
      return result;
    }
    after = std::move(*edited);
  } else {
    after = NewExportWithTextValue(kZorvexKey, kSoundValue, bankPath);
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
  std::string temporary = FolderOf(path) + "/.kestrun-registry-XXXXXX";
  const int out = mkstemp(temporary.data());
  if (out < 0) {
    result.error = errno == EACCES || errno == EPERM || errno == EROFS
                       ? NotWritable(named, errno, owner)
                       : "cannot write " + named + ": " + std::strerror(errno);
    return result;
  }
  auto fail = [&](std::string error) {
    close(out);
    unlink(temporary.c_str());
    result.error = std::move(error);
    return result;
  };
  const mode_t mode = exists ? (status.st_mode & 07777) : mode_t{0644};
  if (exists && (status.st_uid != geteuid() || status.st_gid != getegid()) &&
      fchown(out, status.st_uid, status.st_gid) != 0 &&
      !(SharedWithGroup(status) && fchown(out, -1, status.st_gid) == 0)) {
    // The file would change hands: only its owner or root may rewrite it,
    // or a member of its group where the group may write it.
    return fail(NotWritable(named, errno, owner));
  }
  if (fchmod(out, mode) != 0 || !WriteWhole(out, after) || fsync(out) != 0)
    return fail("cannot write " + named + ": " + std::strerror(errno));
  if (close(out) != 0) {
    unlink(temporary.c_str());
    result.error = "cannot write " + named + ": " + std::strerror(errno);
    return result;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    result.error = "cannot write " + named + ": " + std::strerror(error);
    return result;
  }
  // The rename itself reaches the disk with the folder.
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  result.ok = true;
  return result;
}

std::unique_ptr<Registry> ReadConfigurationNow(std::FILE* errors) {
  return std::make_unique<RegistryStore>(LoadConfigurationStore(
      std::getenv("KESTRUN_REGISTRY"), kDefaultRegistryPath, errors));
}

}  // namespace kestrun
