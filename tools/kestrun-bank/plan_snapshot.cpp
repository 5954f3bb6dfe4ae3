#include "tools/kestrun-bank/plan_snapshot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "emulator/card_folder.h"
#include "platform/file.h"

namespace kestrun::banktool {
namespace {

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Copies all of `from` to `to`. Runs of zeros (a card's unused memory, most
// of a large image) are not written: where the file system keeps holes
// (Linux), a snapshot of a large card takes the room of what the card holds;
// elsewhere they are zeros all the same.
bool CopyAll(const File& from, File& to, std::string* error) {
  constexpr std::size_t kStep = 1 << 16;
  std::vector<char> buffer(kStep);
  std::uint64_t size = 0;
  for (;;) {
    std::size_t got = 0;
    if (int failed = from.ReadAt(size, buffer.data(), buffer.size(), &got);
        failed != 0) {
      *error = SystemError("cannot read the card image", failed);
      return false;
    }
    if (got == 0) break;
    const bool zeros =
        std::all_of(buffer.begin(), buffer.begin() + got,
                    [](char c) { return c == 0; });
    if (!zeros) {
      if (int failed = to.WriteAt(size, buffer.data(), got); failed != 0) {
        *error = SystemError("cannot write the card's snapshot", failed);
        return false;
      }
    }
    size += got;
  }
  // A copy that ends in a hole gets its full length here.
  if (int failed = to.SetSize(size); failed != 0) {
    *error = SystemError("cannot write the card's snapshot", failed);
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
  int failed = 0;
  File card = File::Open(path, FileAccess::kRead, &failed);
  if (!card.is_open()) {
    *error = SystemError("cannot open card " + path, failed);
    return nullptr;
  }
  // A loader holds an exclusive lock on its card: while it does, the card is
  // busy and its image may be changing.
  if ((failed = card.TryLock(FileLockKind::kShared)) != 0) {
    *error = failed == EWOULDBLOCK
                 ? "card " + name + " is in use by another program"
                 : SystemError("cannot lock card " + path, failed);
    return nullptr;
  }

  std::string folder;
  if ((failed = MakeTemporaryFolder("kestrun-plan-", &folder)) != 0) {
    *error =
        SystemError("cannot make a folder for the card's snapshot", failed);
    return nullptr;
  }
  std::unique_ptr<CardSnapshot> snapshot(new CardSnapshot(folder, name));
  File copy = File::CreateNew(snapshot->imagePath(), &failed);
  if (!copy.is_open()) {
    *error = SystemError("cannot make the card's snapshot", failed);
    return nullptr;
  }
  if (!CopyAll(card, copy, error)) return nullptr;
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
