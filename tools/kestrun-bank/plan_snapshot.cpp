#include "tools/kestrun-bank/plan_snapshot.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "emulator/card_folder.h"

namespace kestrun::banktool {
namespace {

// An open file descriptor, closed with its owner.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Copies all of `from` to `to`. Runs of zeros (a card's unused memory, most
// of a large image) become holes in the copy, so that a snapshot of a large
// card takes the room of what the card holds; they read back as zeros.
bool CopyAll(int from, int to, std::string* error) {
  constexpr std::size_t kStep = 1 << 16;
  std::vector<char> buffer(kStep);
  off_t size = 0;
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = SystemError("cannot read the card image");
      return false;
    }
    if (got == 0) break;
    size += got;
    const bool zeros = std::all_of(buffer.begin(), buffer.begin() + got,
                                   [](char c) { return c == 0; });
    if (zeros) {
      if (::lseek(to, got, SEEK_CUR) < 0) {
        *error = SystemError("cannot write the card's snapshot");
        return false;
      }
      continue;
    }
    ssize_t done = 0;
    while (done < got) {
      ssize_t put = ::write(to, buffer.data() + done, got - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *error = SystemError("cannot write the card's snapshot");
        return false;
      }
      done += put;
    }
  }
  // A copy that ends in a hole gets its full length here.
  if (::ftruncate(to, size) != 0) {
    *error = SystemError("cannot write the card's snapshot");
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<CardSnapshot> CardSnapshot::Take(
    const std::string& devicesFolder, const std::string& name,
    std::string* error) {
  if (!IsPlainCardName(name)) {
    *error = "\"" + name + "\" is not a card name (one plain file name)";
    return nullptr;
  }
  const std::string path = CardImagePath(devicesFolder, name);
  Fd card(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (card.get() < 0) {
    *error = SystemError("cannot open card " + path);
    return nullptr;
  }
  // A loader holds an exclusive lock on its card: while it does, the card is
  // busy and its image may be changing.
  if (::flock(card.get(), LOCK_SH | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK
                 ? "card " + name + " is in use by another program"
                 : SystemError("cannot lock card " + path);
    return nullptr;
  }

  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
      "/kestrun-plan-XXXXXX";
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (::mkdtemp(folder.data()) == nullptr) {
    *error = SystemError("cannot make a folder for the card's snapshot");
    return nullptr;
  }
  std::unique_ptr<CardSnapshot> snapshot(new CardSnapshot(folder.data(), name));
  Fd copy(::open(snapshot->imagePath().c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (copy.get() < 0) {
    *error = SystemError("cannot make the card's snapshot");
    return nullptr;
  }
  if (!CopyAll(card.get(), copy.get(), error)) return nullptr;
  return snapshot;
}

CardSnapshot::~CardSnapshot() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string CardSnapshot::imagePath() const {
  return CardImagePath(folder_, name_);
}

}  // namespace kestrun::banktool
