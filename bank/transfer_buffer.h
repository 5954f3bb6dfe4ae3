// TransferBuffer: the one buffer of 4096 words through which every piece of a
// bank upload passes, from the bank file to card memory, and the reading of
// little-endian file words into it.
//
// The buffer's storage is aligned to 64 KiB, so that its 8192 bytes never
// straddle a 64 KiB boundary of host memory: the address test that the load
// keeps (TransferBufferAddressAccepted) then always passes.
//
// Thread rules: a buffer belongs to the one load that allocated it; the
// loader's worker thread alone uses it.
#ifndef KESTRUN_BANK_TRANSFER_BUFFER_H_
#define KESTRUN_BANK_TRANSFER_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

namespace kestrun {

constexpr std::size_t kTransferWords = 4096;
constexpr std::size_t kTransferBytes = 2 * kTransferWords;  // 8192
constexpr std::size_t kTransferAlignment = 0x10000;         // 64 KiB

// The address test of a transfer buffer whose first byte is at `firstByte`:
// refused when the low 16 bits of firstByte + 8192 are below 4096 ("Buffer in
// cross page").
bool TransferBufferAddressAccepted(std::uintptr_t firstByte);

class TransferBuffer {
 public:
  // An empty buffer: no storage (as after a failed allocation).
  TransferBuffer() = default;

  // 8192 bytes that begin `start` bytes into storage aligned to 64 KiB, or an
  // empty buffer when the memory cannot be had. The loader uses start 0;
  // another start places the buffer elsewhere in its 64 KiB, which is how
  // the address test can be met with a real buffer. `start` must be even.
  static TransferBuffer Allocate(std::size_t start = 0);

  bool empty() const { return words_ == nullptr; }
  std::uint16_t* words() const { return words_; }
  std::uintptr_t address() const {
    return reinterpret_cast<std::uintptr_t>(words_);
  }

 private:
  struct AlignedDelete {
    void operator()(std::byte* storage) const {
      ::operator delete (storage, std::align_val_t{kTransferAlignment});
    }
  };

  std::unique_ptr<std::byte, AlignedDelete> storage_;
  std::uint16_t* words_ = nullptr;
};

// How a load obtains its buffer; tests hand in one that fails or that gives a
// buffer at a chosen place.
using TransferAllocator = TransferBuffer (*)();
TransferBuffer AllocateTransferBuffer();

// Turns `count` words read from the file as they lie there (little-endian)
// into host order, in place. On a little-endian host there is nothing to do.
void LittleEndianWordsToHost(std::uint16_t* words, std::size_t count);

// Seeks `file` to byte `fileOffset` (unless it stands there) and reads up to `count` whole words
// (count at most kTransferWords) into `words`, in host order. Returns the
// number of whole words read: fewer when the file ends first, 0 when the
// seek fails. A read error counts as the end of the file. The words after
// those read hold nothing the caller may use (the first may have taken a
// file's odd last byte).
std::size_t ReadFileWords(std::FILE* file, std::uint32_t fileOffset,
                          std::uint16_t* words, std::size_t count);

// A piece of the upload: reads up to `count` words (at most kTransferWords)
// at byte `fileOffset` straight into `words`, in host order, with one
// positional read of the file (platform/stream_file.h) that neither seeks
// nor passes through the stream's buffer. Returns the whole words read, as
// ReadFileWords does; *bytesRead is the bytes the file gave.
std::size_t ReadPieceWords(std::FILE* file, std::uint32_t fileOffset,
                           std::uint16_t* words, std::size_t count,
                           std::size_t* bytesRead);

}  // namespace kestrun

#endif  // KESTRUN_BANK_TRANSFER_BUFFER_H_
