// A folder of small files that are used only when no one but the writers of
// a reference file can have written them: the commit journals' folder,
// whose reference is the card image (whoever may write the image may put any
// word on the card already).
//
// Linux: the folder is opened once (O_DIRECTORY|O_NOFOLLOW) and checked, and
// every later step goes by that open folder (openat, fstatat, unlinkat, with
// O_NOFOLLOW|O_NONBLOCK), so a folder or symbolic link swapped in after the
// check leads nowhere. Only a regular file is ever read: a FIFO, a socket, a
// device, a folder or a link at a name is refused with its reason, never
// opened for blocking.
//
// Trust on Linux. The writers of the reference are root, its owner, the
// members of its group when it is group-writable, and everyone when it is
// world-writable. A file is trusted when its owner is one of them, its mode
// lets no one else write it (group write only for the reference's group
// when that group may write the reference, world write only when everyone
// may), and it has no other name (hard link). Its folder must be owned by
// one of them and either let no one else add or remove files (the same
// rule for its group and world write bits) or be sticky. Without a
// reference, the writers are this user and root.
// Windows keeps its access lists: file and folder owned by this user,
// Administrators or SYSTEM, and no entry of the folder's list letting anyone
// else add or change files.
//
// Making the folder (at the first Write): on Linux in its parent's image:
// group-writable, with the parent's group and set-group-id when the parent
// is group-writable (users who share a card through a group share its
// journals), else 0755. A file is written as ReplaceFileDurably writes
// (temporary ".kestrun-journal-XXXXXX", flushed, renamed, folder flushed),
// writable by its owner only, readable as the reference is. On Windows the
// folder gets its own access list: full control for SYSTEM, Administrators
// and the user who makes it, nothing for anyone else, nothing inherited.
//
// Names are plain file names (no separator), used as given: a caller that
// names files by a card's name passes CanonicalFileName of it.
//
// Thread rules: one thread at a time per CheckedFolder.
#ifndef KESTRUN_PLATFORM_CHECKED_FOLDER_H_
#define KESTRUN_PLATFORM_CHECKED_FOLDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrun {

// What reading a file of the folder found.
struct CheckedFile {
  enum class State { kNone, kRead, kUntrusted, kUnreadable };
  State state = State::kNone;  // kNone: no such file, or no folder
  // kRead: the file's bytes; none when it is longer than the limit asked.
  std::vector<std::uint8_t> bytes;
  // kUntrusted, kUnreadable: why, as a clause ("it is a FIFO, not a
  // regular file", "it belongs to another user (uid 1001)", "other users can
  // write into its folder /var/lib/kestrun/devices/.journal", or the
  // system's error text).
  std::string reason;
};

// The folder's operations, as the journal's code takes them; tests hand in
// a recording one.
class CheckedFolder {
 public:
  virtual ~CheckedFolder() = default;

  // Reads `name`, at most `maxBytes` of it, when it is a trusted regular
  // file.
  virtual CheckedFile Read(const std::string& name, std::size_t maxBytes) = 0;
  // Whether anything is at `name`, trusted or not, of any kind.
  virtual bool Exists(const std::string& name) = 0;
  // Makes `name` hold `bytes`, flushed to the disk with its folder entry,
  // making the folder when it is missing. False with `*reason` (a clause, as
  // CheckedFile::reason) when the folder cannot be made, opened or written,
  // or is not one its files would be trusted in.
  virtual bool Write(const std::string& name,
                     const std::vector<std::uint8_t>& bytes,
                     std::string* reason) = 0;
  // Removes `name` (never a folder) and flushes the folder; true when it is
  // gone or was never there, false when it stays.
  virtual bool Remove(const std::string& name) = 0;
};

// The folder at `path`, opened now when it is there (else at the first
// Write). `reference`: the path of the file whose writers are trusted (the
// card image); empty for this user and the administrator only.
std::unique_ptr<CheckedFolder> OpenCheckedFolder(const std::string& path,
                                                 const std::string& reference);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_CHECKED_FOLDER_H_
