// Durable writes: a file's new content is on the disk before anything may
// rely on it, and a file replaced is, after a crash or a power cut, either
// wholly the old one or wholly the new one.
//
// ReplaceFileDurably writes the bytes into a temporary file in the target's
// own folder, gives it the owner and mode asked for, flushes it (File::Sync),
// renames it over the target and flushes the folder, so that the rename is
// on the disk too. The temporary is named `temporaryPrefix` followed by six
// letters or digits of its own. On Linux it is first an unnamed file
// (O_TMPFILE) where the file system allows, and gets that name only once it
// is whole, so a crash while writing leaves nothing behind. On any failure
// before the rename the target is untouched and the temporary gone. A
// symbolic link at the target is replaced, not followed: resolve it first to
// rewrite the file it names.
//
// Thread rules: plain functions, no state.
#ifndef KESTRUN_PLATFORM_DURABLE_FILE_H_
#define KESTRUN_PLATFORM_DURABLE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrun {

// A file's owning user and group (Linux uid and gid).
struct FileOwner {
  std::uint32_t user = 0;
  std::uint32_t group = 0;
};

// How the new file is made.
struct DurableReplacement {
  // Its permission bits (as st_mode & 07777), set exactly, whatever the
  // umask. Linux only.
  std::uint32_t mode = 0644;
  // Its owner and group, when they are to differ from what the process
  // makes (fchown: only root or, for the group, a member may give them).
  // Linux only; nothing is the process's own user and the folder's group.
  std::optional<FileOwner> owner;
  std::string temporaryPrefix = ".kestrun-";
};

// Which step failed.
enum class DurableStep {
  kNone,
  kCreate,       // the temporary could not be made in the folder
  kOwner,        // the owner or group could not be given
  kWrite,        // writing, setting the mode or flushing the temporary
  kMove,         // the rename over the target
  kFlushFolder,  // the target was replaced but its folder not flushed
};

struct DurableWrite {
  int error = 0;  // 0, else the errno of the failed step
  DurableStep failed = DurableStep::kNone;
  bool ok() const { return error == 0; }
};

// Makes `path` hold the `size` bytes at `bytes`, replacing what is there.
DurableWrite ReplaceFileDurably(const std::string& path, const void* bytes,
                                std::size_t size,
                                const DurableReplacement& how);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_DURABLE_FILE_H_
