// Bank file chunks: a header-less sequence of {4-byte id, u32 LE size, body},
// with no padding. FindChunk and ReadChunkSize are the only way the loader
// reaches a chunk.
#ifndef KESTRUN_BANK_CHUNKS_H_
#define KESTRUN_BANK_CHUNKS_H_

#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/error_report.h"

namespace kestrun {

// Byte offset of the first chunk whose id is `id` (four characters, case
// included), or -1. On -1 with `reportMissing`, it has reported
// "Chunk %s not found in user bank". The file position afterwards is undefined.
long FindChunk(std::FILE* file, const char* id, bool reportMissing,
               ErrorReporter& errors);

// The chunk's body size; the file is left at the first body byte. Empty when
// the file ends inside the size field (nothing is reported here).
std::optional<std::uint32_t> ReadChunkSize(std::FILE* file, long chunkOffset);

}  // namespace kestrun

#endif  // KESTRUN_BANK_CHUNKS_H_
