// Bank file chunks: a header-less sequence of {4-byte id, u32 LE size, body},
// with no padding. FindChunk and ReadChunkSize are the only way the loader
// reaches a chunk.
#ifndef KESTRUN_BANK_CHUNKS_H_
#define KESTRUN_BANK_CHUNKS_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/error_report.h"

namespace kestrun {

// Byte offset of the first chunk whose id is `id` (four characters, case
// included), or -1. On -1 with `reportMissing`, it has reported
// "Chunk %s not found in user bank". The file position afterwards is undefined.
long FindChunk(std::FILE* file, const char* id, bool reportMissing,
               ErrorReporter& errors);

// FindChunk's message for a missing chunk: "Chunk ID not found in user bank".
std::string MissingChunkMessage(const char* id);

// Whether the file is something else than a sound bank: it holds bytes, but
// a walk of its chunks from byte 0, as FindChunk walks, meets none of the
// ids a bank's chunks have ("IMAP", "PRIO", "SAMP", "PARA", "RLOC"). An
// empty file is not told apart: it is a bank without chunks. The file is
// left at byte 0.
bool IsNotASoundBank(std::FILE* file);

// The chunk's body size; the file is left at the first body byte. Empty when
// the file ends inside the size field (nothing is reported here).
std::optional<std::uint32_t> ReadChunkSize(std::FILE* file, long chunkOffset);

}  // namespace kestrun

#endif  // KESTRUN_BANK_CHUNKS_H_
