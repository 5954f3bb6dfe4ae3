#include "emulator/card_files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/file.h"
#include "platform/format_text.h"

namespace kestrun {
namespace {

std::string TemporaryPathFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::string::size_type slash = path.size();
  while (slash > 0 && !IsPathSeparator(path[slash - 1])) --slash;
  // Unique among processes too: the counter, and the moment in
  // nanoseconds, which two processes hardly share.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return path.substr(0, slash) + "." + path.substr(slash) +
         FormatText(".new-%llx-%u",
                    static_cast<unsigned long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(
                            now)
                            .count()),
                    counter++);
}

CardFileError SystemFailure(const char* what, int error) {
  return CardFileError{CardFileStatus::kSystemError,
                       FormatText("%s: %s", what, std::strerror(error))};
}

// Puts the finished file `temporary` at `path`, refusing an existing file.
bool PublishNew(const std::string& temporary, const std::string& path,
                CardFileError* error) {
  const int failed = MoveFileNoReplace(temporary, path);
  if (failed == 0) return true;
  *error = failed == EEXIST
               ? CardFileError{CardFileStatus::kExists, "the file exists"}
               : SystemFailure("cannot put the new card in place", failed);
  return false;
}

// Puts the finished file `temporary` over `path` unless a card there is open.
bool PublishReplacing(const std::string& temporary, const std::string& path,
                      CardFileError* error) {
  int failed = 0;
  File existing = File::Open(path, FileAccess::kRead, &failed);
  if (existing.is_open() &&
      (failed = existing.TryLock(FileLockKind::kExclusive)) != 0) {
    *error = failed == EWOULDBLOCK
                 ? CardFileError{CardFileStatus::kLocked,
                                 "the card is in use by another open"}
                 : SystemFailure("cannot lock the existing card", failed);
    return false;
  }
  // Where the system can rename over an open file (Linux), the lock is held
  // across the rename, so no open of the old card starts between the check
  // and the replacement. Windows cannot replace a file that is open: there
  // the lock is let go just before.
  if (!ReplacesOpenFiles()) existing.Close();
  failed = MoveFileReplacing(temporary, path);
  if (failed != 0)
    *error = SystemFailure("cannot put the new card in place", failed);
  return failed == 0;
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
  RemoveFile(temporary);  // when it was not moved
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
