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

// Walks the chunks from byte 0 until `stop(id)` says so; the offset of that
// chunk, or -1 when the walk ended first. The offset is counted from the ids
// and sizes read rather than asked of the file, and bodies are skipped,
// never read. A read or seek error ends the walk as the end of the file
// would.
template <typename Stop>
long WalkChunks(std::FILE* file, Stop stop) {
  if (std::fseek(file, 0, SEEK_SET) != 0) return -1;
  long position = 0;
  unsigned char candidate[kIdBytes];
  while (ReadBytes(file, candidate, kIdBytes)) {
    position += kIdBytes;
    if (stop(candidate)) return position - kIdBytes;
    unsigned char size[4];
    if (!ReadBytes(file, size, sizeof size)) break;
    position += 4;
    const long skip = static_cast<long>(GetLe32(size));
    if (std::fseek(file, skip, SEEK_CUR) != 0) break;
    position += skip;
  }
  return -1;
}

}  // namespace

std::string MissingChunkMessage(const char* id) {
  return std::string("Chunk ") + id + " not found in user bank";
}

long FindChunk(std::FILE* file, const char* id, bool reportMissing,
               ErrorReporter& errors) {
  const long found = WalkChunks(file, [id](const unsigned char* candidate) {
    return IdMatches(candidate, id);
  });
  if (found == -1 && reportMissing) {
    errors.ReportError(MissingChunkMessage(id));
  }
  return found;
}

bool IsNotASoundBank(std::FILE* file) {
  bool holdsBytes = false;
  const long bankChunk =
      WalkChunks(file, [&holdsBytes](const unsigned char* candidate) {
        holdsBytes = true;
        for (const char* id : {"IMAP", "PRIO", "SAMP", "PARA", "RLOC"}) {
          if (IdMatches(candidate, id)) return true;
        }
        return false;
      });
  // Fewer than four bytes: not a bank, unless there are none at all.
  const bool notABank = bankChunk == -1 &&
                        (holdsBytes || (std::fseek(file, 0, SEEK_SET) == 0 &&
                                        std::fgetc(file) != EOF));
  std::rewind(file);
  return notABank;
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
