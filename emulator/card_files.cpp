#include "emulator/card_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/format_text.h"

namespace kestrun {
namespace {

std::string TemporaryPathFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::string::size_type slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string()
                                                  : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name +
         FormatText(".new-%ld-%u", static_cast<long>(::getpid()), counter++);
}

CardFileError SystemFailure(const char* what, int error) {
  return CardFileError{CardFileStatus::kSystemError,
                       FormatText("%s: %s", what, std::strerror(error))};
}

// Puts the finished file `temporary` at `path`, refusing an existing file.
bool PublishNew(const std::string& temporary, const std::string& path,
                CardFileError* error) {
  if (::link(temporary.c_str(), path.c_str()) == 0) return true;
  int saved = errno;
  if (saved == EEXIST) {
    *error = CardFileError{CardFileStatus::kExists, "the file exists"};
    return false;
  }
  if (saved != EPERM && saved != EOPNOTSUPP) {
    *error = SystemFailure("cannot put the new card in place", saved);
    return false;
  }
  // A file system without hard links: check, then rename.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    *error = CardFileError{CardFileStatus::kExists, "the file exists"};
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = SystemFailure("cannot put the new card in place", errno);
    return false;
  }
  return true;
}

// Puts the finished file `temporary` over `path` unless a card there is open.
bool PublishReplacing(const std::string& temporary, const std::string& path,
                      CardFileError* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int saved = errno;
    ::close(fd);
    *error = saved == EWOULDBLOCK
                 ? CardFileError{CardFileStatus::kLocked,
                                 "the card is in use by another open"}
                 : SystemFailure("cannot lock the existing card", saved);
    return false;
  }
  // The lock is held across the rename, so no open of the old card starts
  // between the check and the replacement.
  bool moved = ::rename(temporary.c_str(), path.c_str()) == 0;
  int saved = errno;
  if (fd >= 0) ::close(fd);
  if (!moved) *error = SystemFailure("cannot put the new card in place", saved);
  return moved;
}

}  // namespace

bool CreateCard(const std::string& path, const CardLayout& layout, bool replace,
                CardFileError* error) {
  CardFileError local;
  CardFileError* out = error != nullptr ? error : &local;
  std::string temporary = TemporaryPathFor(path);
  {
    std::unique_ptr<CardImage> card =
        CardImage::CreateBlank(temporary, layout.memorySize, out);
    if (card == nullptr) return false;
    ApplyLayout(*card, layout);
  }  // closed, so the lock does not travel with the file
  bool published = replace ? PublishReplacing(temporary, path, out)
                           : PublishNew(temporary, path, out);
  ::unlink(temporary.c_str());  // after link(), or when it was not moved
  return published;
}

bool PowerCycle(CardImage& card, std::string* reason) {
  std::string problem = CheckFactoryMemorySize(card.memorySize());
  if (!problem.empty()) {
    if (reason != nullptr) *reason = problem;
    return false;
  }
  if (int failed = card.ClearMemory(); failed != 0) {
    if (reason != nullptr)
      *reason = std::string("card memory could not be cleared: ") +
                std::strerror(failed);
    return false;
  }
  card.ClearTrace();
  card.setMpu(MpuState{});
  ApplyLayout(card, FactoryLayout(card.memorySize()));
  return true;
}

}  // namespace kestrun
