// A bank file read for comparison with a card: its chunks found as the
// loader finds them (walking from byte 0, the first chunk of each id), and
// positional reads that give what the file holds, short at its end.
//
// Chunk: 4-byte id, u32 little-endian body size, body; the next chunk follows
// the body at once, without padding.
//
// Thread rules: a BankFile is used by one thread at a time.
#ifndef KESTRUN_TOOLS_CHECK_BANK_FILE_H_
#define KESTRUN_TOOLS_CHECK_BANK_FILE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace kestrun::check {

struct Chunk {
  std::uint64_t offset = 0;  // of the id
  std::uint32_t size = 0;    // body bytes
  std::uint64_t body() const { return offset + 8; }
};

class BankFile {
 public:
  // Opens `path`; null with `error` set (naming the file) when it cannot be
  // read.
  static std::unique_ptr<BankFile> Open(const std::string& path,
                                        std::string* error);
  ~BankFile();
  BankFile(const BankFile&) = delete;
  BankFile& operator=(const BankFile&) = delete;

  std::uint64_t size() const { return size_; }
  // The first chunk with `id`, as the loader's lookup finds it.
  std::optional<Chunk> Find(const char* id) const;
  // Up to `count` bytes from `offset`; fewer at the end of the file.
  std::vector<std::uint8_t> Read(std::uint64_t offset, std::size_t count) const;
  // Up to `count` whole little-endian words from byte `offset`.
  std::vector<std::uint16_t> ReadWords(std::uint64_t offset,
                                       std::size_t count) const;

 private:
  BankFile(File file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}
  File file_;
  std::uint64_t size_;
};

}  // namespace kestrun::check

#endif  // KESTRUN_TOOLS_CHECK_BANK_FILE_H_
