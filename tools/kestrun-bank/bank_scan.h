// Tolerant reading of a bank file: positional reads that never fail on a
// short file, and a walk over the chunk headers that keeps going as far as
// the loader's chunk lookup would and records where and why it stopped.
// Nothing here judges the bank; that is the checker's job.
//
// Thread rules: a BankFile is used by one thread at a time.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_BANK_SCAN_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_BANK_SCAN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace kestrun::banktool {

// An open regular file, read with positional reads. A read error is sticky:
// once failed() is true, error() says why (naming the file) and every later
// read returns 0 bytes.
class BankFile {
 public:
  // Opens `path` for reading. Returns nothing and sets `error` (a sentence
  // naming the file) when it cannot be opened or is not a regular file.
  static std::optional<BankFile> Open(const std::string& path,
                                      std::string& error);
  BankFile(BankFile&& other) noexcept;
  BankFile& operator=(BankFile&& other) noexcept;
  BankFile(const BankFile&) = delete;
  BankFile& operator=(const BankFile&) = delete;
  ~BankFile();

  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }

  // Reads up to `count` bytes at `offset` into `out` (resized to what was
  // read: fewer at the end of the file, none past it or after an error).
  void ReadAt(std::uint64_t offset, std::size_t count,
              std::vector<std::uint8_t>& out);

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  BankFile(File file, std::string path, std::uint64_t size);
  void ReadFromFile(std::uint64_t offset, std::size_t count,
                    std::vector<std::uint8_t>& out);
  File file_;
  std::string path_;
  std::uint64_t size_ = 0;
  // Small reads (chunk headers, one after the other) are served from a
  // window of the file, so that walking many chunks costs few system calls.
  std::vector<std::uint8_t> window_;
  std::uint64_t windowStart_ = 0;
  std::string error_;
};

struct ChunkHeader {
  std::uint64_t offset = 0;  // of the id
  std::array<char, 4> id{};
  std::uint32_t size = 0;
  bool counts = false;          // the first chunk with this id
  std::uint64_t available = 0;  // body bytes the file holds (<= size)

  std::uint64_t bodyOffset() const { return offset + 8; }
  std::uint64_t sizeFieldOffset() const { return offset + 4; }
  bool complete() const { return available == size; }
  bool Is(const char* want) const;
  std::string IdText() const;  // printable: other bytes as \xNN
};

struct ChunkScan {
  enum End {
    kCleanEnd,     // the last chunk ends exactly at the end of the file
    kHeaderCut,    // the file ends inside a chunk's id or size field
    kBodyPastEnd,  // the last chunk's size reaches past the end of the file
  };
  std::vector<ChunkHeader> chunks;  // whole headers, in file order
  End end = kCleanEnd;
  // kHeaderCut: where the cut header starts and how many of its 8 bytes
  // exist; when its 4 id bytes exist, the id (the loader's lookup finds it,
  // then cannot read its size).
  std::uint64_t cutOffset = 0;
  std::uint64_t cutBytes = 0;
  std::optional<std::array<char, 4>> cutId;

  // The chunk the loader's lookup returns for `id`, or null.
  const ChunkHeader* Find(const char* id) const;
  // True when the lookup finds `id`, as a whole header or as a cut one.
  bool Names(const char* id) const;
};

// Walks the chunk headers from byte 0, skipping bodies, until the file ends
// or a size reaches past its end (after which the loader finds nothing).
ChunkScan ScanChunks(BankFile& file);

// Printable text of a 4-byte id.
std::string IdText(const std::array<char, 4>& id);

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_BANK_SCAN_H_
