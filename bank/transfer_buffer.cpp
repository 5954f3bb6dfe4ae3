#include "bank/transfer_buffer.h"

#include <bit>

#include "platform/stream_file.h"

namespace kestrun {
namespace {

// The longest gap ahead that ReadFileWords reads over rather than seeks.
constexpr long kReadOverBytes = 4096;

}  // namespace

bool TransferBufferAddressAccepted(std::uintptr_t firstByte) {
  // Low 16 bits 0xE000 to 0xEFFF are refused: 0xE000 + 0x2000 wraps to 0, while 0xF000 gives
  // 0x1000 and passes.
  return ((firstByte + kTransferBytes) & 0xFFFF) >= 4096;
}

TransferBuffer TransferBuffer::Allocate(std::size_t start) {
  TransferBuffer buffer;
  if (start % 2 != 0) return buffer;
  void* storage = ::operator new (start + kTransferBytes,
                                  std::align_val_t{kTransferAlignment},
                                  std::nothrow);
  if (storage == nullptr) return buffer;
  // Owns the block's base, not base + start, because the aligned delete needs the pointer that
  // operator new returned.
  buffer.storage_.reset(static_cast<std::byte*>(storage));
  // Plain words need no construction: the storage comes from operator new.
  buffer.words_ = static_cast<std::uint16_t*>(
      static_cast<void*>(buffer.storage_.get() + start));
  return buffer;
}

TransferBuffer AllocateTransferBuffer() { return TransferBuffer::Allocate(0); }

void LittleEndianWordsToHost(std::uint16_t* words, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    (void)words;
    (void)count;
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      // 0x3412 becomes 0x34 | 0x341200; the cast drops the high bits, leaving 0x1234.
      words[i] = static_cast<std::uint16_t>((words[i] >> 8) | (words[i] << 8));
    }
  }
}

std::size_t ReadFileWords(std::FILE* file, std::uint32_t fileOffset,
                          std::uint16_t* words, std::size_t count) {
  if (count == 0) return 0;
  // A seek costs the system a call even to a place inside the stream's
  // buffer (the C library resets the file's offset), so none is made where
  // the stream already stands at the words, and a gap of a few bytes ahead
  // (the checks read single words at ascending places) is read over
  // through the buffer instead.
  const long at = static_cast<long>(fileOffset);
  const long now = std::ftell(file);
  if (now >= 0 && at > now && at - now <= kReadOverBytes) {
    unsigned char gap[kReadOverBytes];
    const std::size_t skip = static_cast<std::size_t>(at - now);
    if (std::fread(gap, 1, skip, file) != skip) return 0;  // the file ends
  } else if (now != at && std::fseek(file, at, SEEK_SET) != 0) {
    return 0;
  }
  const std::size_t got = std::fread(words, sizeof(std::uint16_t), count, file);
  LittleEndianWordsToHost(words, got);
  return got;
}

std::size_t ReadPieceWords(std::FILE* file, std::uint32_t fileOffset,
                           std::uint16_t* words, std::size_t count,
                           std::size_t* bytesRead) {
  *bytesRead = 0;
  if (count == 0) return 0;
  // A read error counts as the end of the file, as in ReadFileWords.
  ReadStreamAt(file, fileOffset, words, 2 * count, bytesRead);
  const std::size_t got = *bytesRead / 2;
  LittleEndianWordsToHost(words, got);
  return got;
}

}  // namespace kestrun
