// A card image: the emulated card's whole state in one file (layout in
// emulator/card_image_format.h and docs/card-image.md), reached through the
// file layer (platform/file.h), the same on Linux and Windows. The header
// (driver mode, MPU, faults, trace) is used through a shared mapping of the
// file, with copies that turn pages gone from an image cut short into a
// failed access instead of a fault of the process (emulator/mapped_bytes.h).
// Bulk card memory transfers (ReadWords, WriteWords, ClearMemory) use
// positional reads and writes at the memory's offset, so that loading a bank
// does not fault every written page into the loading process. Single words
// (Word, SetWord) and reads of at most 2048 words go through the mapping,
// the reads when the mapping shows the file holds them (a last byte not
// zero, or the page after them still there); both paths meet in the page
// cache. No access through the mapping makes a system call.
//
// A card opened for use holds an exclusive lock (File::TryLock) on its image
// for as long as it is open; a second open from any process is refused with
// kLocked, and the lock goes with the process however it ends. The lock
// covers no data, so viewers, which open an image read-only without a lock,
// read it on Windows too, and see a snapshot that a holder may be changing.
//
// Opening checks the header before mapping anything and never writes to a
// file that it refuses.
//
// Thread rules: one CardImage is used by one thread at a time.
#ifndef KESTRUN_EMULATOR_CARD_IMAGE_H_
#define KESTRUN_EMULATOR_CARD_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/faults.h"
#include "emulator/mpu.h"
#include "emulator/trace.h"
#include "platform/file.h"

namespace kestrun {

enum class CardFileStatus {
  kOk,
  kNotFound,      // no such file
  kLocked,        // another open holds the card
  kBadFormat,     // not a card image, truncated or of another version
  kExists,        // a new card would replace an existing file
  kAccessDenied,  // the file may not be opened as asked
  kSystemError,   // any other failure of the system
};

struct CardFileError {
  CardFileStatus status = CardFileStatus::kOk;
  std::string reason;  // what is wrong, for a message; empty on success
};

// The Win32 error that opening the card's device gives for `status`:
// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION,
// ERROR_BAD_FORMAT, ERROR_ACCESS_DENIED, or ERROR_GEN_FAILURE (31) for any
// other failure. The device access in this process and the card server
// behind the stand-in kernel driver both answer with it.
std::uint32_t DeviceOpenError(CardFileStatus status);

// Checks the first `available` bytes of a file of `fileSize` bytes as the
// header of a card image. Returns an empty string when it is a good header,
// else the reason it is not.
std::string CheckCardImageHeader(const unsigned char* bytes,
                                 std::size_t available, std::uint64_t fileSize);

class CardImage {
 public:
  // Opens the card for use, with the exclusive lock. Null on failure, with
  // `error` saying why.
  static std::unique_ptr<CardImage> OpenExclusive(const std::string& path,
                                                  CardFileError* error);
  // Opens the card for viewing only, without a lock.
  static std::unique_ptr<const CardImage> OpenReadOnly(const std::string& path,
                                                       CardFileError* error);
  // Creates the file `path`, which must not exist, as a card of `memorySize`
  // zero words in a blank state (MemMapAdd 0, driver mode 0, MPU idle, no
  // faults, empty trace) and opens it with the lock.
  static std::unique_ptr<CardImage> CreateBlank(const std::string& path,
                                                std::uint32_t memorySize,
                                                CardFileError* error);

  ~CardImage();
  CardImage(const CardImage&) = delete;
  CardImage& operator=(const CardImage&) = delete;

  const std::string& path() const { return path_; }

  std::uint32_t memorySize() const { return memorySize_; }
  std::uint32_t memMapAdd() const;
  void setMemMapAdd(std::uint32_t address);
  std::uint32_t driverMode() const;
  void setDriverMode(std::uint32_t mode);

  MpuState mpu() const;
  void setMpu(const MpuState& mpu);
  // The answers waiting in the MPU's queue, as mpu().waiting: all that a
  // status read looks at, read without the rest of the state.
  std::uint8_t mpuAnswersWaiting() const;

  bool hasFaults() const;
  CardFaultTable faults() const;
  void setFaults(const CardFaultTable& faults);

  // Driver calls recorded since the trace was cleared, and the last
  // kCardTraceCapacity of them, oldest first.
  std::uint64_t traceCount() const;
  std::vector<CardTraceRecord> trace() const;
  void RecordCall(const CardTraceRecord& record);
  void ClearTrace();

  // Card memory. `address` + `count` must lie within memorySize(). The host
  // words are u16 in host byte order; the host buffer needs no alignment.
  bool Contains(std::uint64_t address, std::uint64_t count) const {
    return address <= memorySize_ && count <= memorySize_ - address;
  }
  // The bulk transfers return 0, or the errno of the file access that
  // failed (EIO for an image cut short under an open card). A failed read
  // leaves the host words all 0; a failed write may have written a leading
  // part of the words.
  int ReadWords(std::uint32_t address, std::size_t count,
                void* hostWords) const;
  int WriteWords(std::uint32_t address, std::size_t count,
                 const void* hostWords);
  std::uint16_t Word(std::uint32_t address) const;
  void SetWord(std::uint32_t address, std::uint16_t value);
  // Sets every word of card memory to 0. Returns 0 or an errno as above.
  int ClearMemory();
  // Makes everything written to the image stay through a power cut: the
  // pages changed through the mapping and by positional writes, flushed to
  // the disk (only the changed pages cost anything). 0 or an errno.
  int Flush();

  // Whether an access through the mapping since the last call found the
  // image cut short under the open card, and forgets it. The accessors
  // above then read zeros and write nothing; the driver fails the call
  // (ERROR_GEN_FAILURE) rather than the process faulting.
  bool TakeAccessFailure();

 private:
  CardImage(std::string path, File file, FileMapping mapping,
            std::uint32_t memorySize);
  static std::unique_ptr<CardImage> Open(const std::string& path,
                                         bool exclusive, CardFileError* error);

  // The header's and memory's bytes through the mapping (emulator/
  // mapped_bytes.h). A copy that finds its pages gone (an image cut short
  // under the open card) gives zeros, or writes nothing further, and marks
  // the access failed for TakeAccessFailure.
  bool Fetch(std::size_t at, void* bytes, std::size_t size) const;
  bool Store(std::size_t at, const void* bytes, std::size_t size);
  std::uint32_t Fetch32(std::size_t at) const;
  void Store32(std::size_t at, std::uint32_t value);
  // A small read from the mapping; false when the mapping cannot show that
  // the file holds the words.
  bool ReadMappedWords(std::uint32_t address, std::size_t count,
                       unsigned char* host) const;
  // Notes the `size` bytes written at `offset`; once a run of bytes
  // written one after the other is long enough, or ends, starts it for the
  // disk (File::StartSync), so that Flush finds little left.
  void StartSyncSoon(std::uint64_t offset, std::uint64_t size);

  std::string path_;
  File file_;
  FileMapping mapping_;  // the whole file
  unsigned char* base_;  // mapping_'s bytes
  std::uint32_t memorySize_;
  mutable bool accessFailed_ = false;
  // The run of bytes written one after the other, not yet started for the
  // disk.
  std::uint64_t unsyncedStart_ = 0;
  std::uint64_t unsyncedEnd_ = 0;
};

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_CARD_IMAGE_H_
