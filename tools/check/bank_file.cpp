/*
 * Gives clipped reads over one open regular file and walks its chunks. The size is taken once, at
 * opening, and Read cuts requests to it, so ReadWords and Find, which go through Read, see a short
 * result at the end instead of an error. Find steps from header to header and does not check that
 * a body lies within the file.
 */
#include "tools/check/bank_file.h"

#include <cstring>

namespace kestrun::check {

std::unique_ptr<BankFile> BankFile::Open(const std::string& path,
                                         std::string* error) {
  int failed = 0;
  File file = File::Open(path, FileAccess::kRead, &failed);
  if (!file.is_open()) {
    *error = "cannot open " + path + ": " + std::strerror(failed);
    return nullptr;
  }
  FileStatus status;
  if (file.Status(&status) != 0 || status.kind != FileKind::kRegular) {
    *error = path + " is not a regular file";
    return nullptr;
  }
  return std::unique_ptr<BankFile>(new BankFile(std::move(file), status.size));
}

BankFile::~BankFile() = default;

std::vector<std::uint8_t> BankFile::Read(std::uint64_t offset,
                                         std::size_t count) const {
  std::vector<std::uint8_t> bytes;
  if (offset >= size_) return bytes;
  // Subtracting cannot underflow, as offset is below size_ here, while offset + count could
  // overflow. 10 bytes asked at offset 95 of 100 become 5.
  if (count > size_ - offset) count = static_cast<std::size_t>(size_ - offset);
  bytes.resize(count);
  std::size_t done = 0;
  file_.ReadAt(offset, bytes.data(), count, &done);
  bytes.resize(done);
  return bytes;
}

std::vector<std::uint16_t> BankFile::ReadWords(std::uint64_t offset,
                                               std::size_t count) const {
  // An odd last byte is dropped: 5 bytes give 2 words.
  std::vector<std::uint8_t> bytes = Read(offset, 2 * count);
  std::vector<std::uint16_t> words(bytes.size() / 2);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] =
        static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return words;
}

std::optional<Chunk> BankFile::Find(const char* id) const {
  std::uint64_t at = 0;
  while (at + 8 <= size_) {
    std::vector<std::uint8_t> header = Read(at, 8);
    if (header.size() < 8) break;
    std::uint32_t size = static_cast<std::uint32_t>(header[4]) |
                         (static_cast<std::uint32_t>(header[5]) << 8) |
                         (static_cast<std::uint32_t>(header[6]) << 16) |
                         (static_cast<std::uint32_t>(header[7]) << 24);
    if (std::memcmp(header.data(), id, 4) == 0) return Chunk{at, size};
    // The sum is 64-bit, so a size near 4 GiB cannot wrap and send the walk backwards.
    at += 8 + std::uint64_t{size};
  }
  return std::nullopt;
}

}  // namespace kestrun::check
