#include "bank/chunks.h"

#include <cstring>

#include "emulator/little_endian.h"

namespace kestrun {
namespace {

constexpr int kIdBytes = 4;

// Reads exactly `count` bytes; a short read or a read error is false.
bool ReadBytes(std::FILE* file, unsigned char* bytes, std::size_t count) {
  return std::fread(bytes, 1, count, file) == count;
}

// The candidate is a text that ends at its first zero byte, so one that holds
// a zero byte matches no id; ids are exactly four characters.
bool IdMatches(const unsigned char* candidate, const char* id) {
  if (std::strlen(id) != kIdBytes) return false;
  for (int i = 0; i < kIdBytes; ++i) {
    if (candidate[i] == 0 ||
        candidate[i] != static_cast<unsigned char>(id[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

long FindChunk(std::FILE* file, const char* id, bool reportMissing,
               ErrorReporter& errors) {
  // The offset is counted from the ids and sizes read rather than asked of
  // the file, and bodies are skipped, never read. A read or seek error ends
  // the walk as the end of the file would.
  if (std::fseek(file, 0, SEEK_SET) == 0) {
    long position = 0;
    unsigned char candidate[kIdBytes];
    while (ReadBytes(file, candidate, kIdBytes)) {
      position += kIdBytes;
      if (IdMatches(candidate, id)) return position - kIdBytes;
      unsigned char size[4];
      if (!ReadBytes(file, size, sizeof size)) break;
      position += 4;
      const long skip = static_cast<long>(GetLe32(size));
      if (std::fseek(file, skip, SEEK_CUR) != 0) break;
      position += skip;
    }
  }
  if (reportMissing) {
    ReportErrorf(errors, "Chunk %s not found in user bank", id);
  }
  return -1;
}

std::optional<std::uint32_t> ReadChunkSize(std::FILE* file, long chunkOffset) {
  if (chunkOffset < 0 || std::fseek(file, chunkOffset + 4, SEEK_SET) != 0) {
    return std::nullopt;
  }
  unsigned char size[4];
  if (!ReadBytes(file, size, sizeof size)) return std::nullopt;
  return GetLe32(size);
}

}  // namespace kestrun
