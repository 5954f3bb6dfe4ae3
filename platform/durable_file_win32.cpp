// The Windows durable replacement: the temporary is flushed with
// FlushFileBuffers (File::Sync) and moved over the target with
// MOVEFILE_WRITE_THROUGH (MoveFileReplacing), which returns once the move
// is on the disk; Windows has no folder flush of its own.
#include <cerrno>
#include <random>

#include "platform/durable_file.h"
#include "platform/file.h"

namespace kestrun {

DurableWrite ReplaceFileDurably(const std::string& path, const void* bytes,
                                std::size_t size,
                                const DurableReplacement& how) {
  const std::size_t separator = path.find_last_of("\\/");
  const std::string folder =
      separator == std::string::npos ? std::string()
                                     : path.substr(0, separator + 1);
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // one case: Windows has one
  std::random_device seed;
  std::mt19937 tails(seed());
  std::string temporary;
  File file;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    temporary = folder + how.temporaryPrefix;
    for (int i = 0; i < 6; ++i)
      temporary += kLetters[tails() % (sizeof kLetters - 1)];
    file = File::CreateNew(temporary, &error);
  }
  if (!file.is_open()) return DurableWrite{error, DurableStep::kCreate};
  error = file.WriteAt(0, bytes, size);
  if (error == 0) error = file.Sync();
  file.Close();
  if (error != 0) {
    RemoveFile(temporary);
    return DurableWrite{error, DurableStep::kWrite};
  }
  error = MoveFileReplacing(temporary, path);
  if (error != 0) {
    RemoveFile(temporary);
    return DurableWrite{error, DurableStep::kMove};
  }
  return {};
}

}  // namespace kestrun
