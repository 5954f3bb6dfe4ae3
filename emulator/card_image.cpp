#include "emulator/card_image.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "emulator/card_image_format.h"
#include "emulator/little_endian.h"
#include "emulator/mapped_bytes.h"
#include "platform/file.h"
#include "platform/format_text.h"
#include "platform/win32_types.h"

namespace kestrun {
namespace fmt = image_format;

// The ring arithmetic below uses the format's slot count, while callers size their expectations by
// kCardTraceCapacity. Changing one alone stops the build instead of silently shifting records.
static_assert(fmt::kTraceSlots == kCardTraceCapacity);

namespace {

// Written bytes start for the disk once this many of them follow each
// other, or once the writes move elsewhere (a bank's block is uploaded
// piece by piece, in order).
constexpr std::uint64_t kEarlySyncBytes = 0x40000;

CardFileError Failure(CardFileStatus status, std::string reason) {
  return CardFileError{status, std::move(reason)};
}

// Sorts an errno into the few statuses that callers tell apart. EEXIST has no case here and would
// come out as kSystemError, so CreateBlank handles it before calling this.
CardFileError FromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Failure(CardFileStatus::kNotFound, "no such card image");
    case EACCES:
    case EPERM:
    case EROFS:
      return Failure(CardFileStatus::kAccessDenied, std::strerror(error));
    case EISDIR:
      return Failure(CardFileStatus::kBadFormat,
                     "a directory, not a card image");
    case EWOULDBLOCK:
      return Failure(CardFileStatus::kLocked,
                     "the card is in use by another open");
    default:
      return Failure(CardFileStatus::kSystemError, std::strerror(error));
  }
}

// Lets callers pass null when they do not want the reason.
void Report(CardFileError* error, CardFileError value) {
  if (error != nullptr) *error = std::move(value);
}

// Reads exactly `size` bytes of the file at `offset`. Returns 0 or the
// errno; the end of the file before `size` bytes is EIO.
int ReadExactly(const File& file, std::uint64_t offset, unsigned char* buffer,
                std::size_t size) {
  std::size_t got = 0;
  if (int failed = file.ReadAt(offset, buffer, size, &got); failed != 0)
    return failed;
  return got == size ? 0 : EIO;
}

// The byte offset of a card word in the image.
std::uint64_t MemoryOffset(std::uint32_t address) {
  // Widening before the multiplication keeps the doubling from wrapping at 32 bits. Word 0x10 lies
  // at 0x201000 + 0x20 = 0x201020.
  return fmt::kMemoryAt + 2 * std::uint64_t{address};
}

// The largest read served from the mapping: one page of the image, so that a
// read never faults more than two pages into the process.
constexpr std::size_t kMappedReadWords = 2048;

// The MPU state and the fault slots as they lie in the header.
constexpr std::size_t kMpuBytes = 64;
constexpr std::size_t kFaultBytes = kCardFaultSlots * fmt::kFaultSize;

// Bytes of zeros written at a time when card memory is cleared.
constexpr std::size_t kZeroChunkBytes = 64 * 1024;

// Returns the first broken rule, or an empty string. Only fields with a limited range are checked;
// the first data byte, the address so far, the programs and the queue contents may hold any value.
std::string CheckMpu(const unsigned char* mpu) {
  if (mpu[fmt::kMpuUart] > 1)
    return FormatText("MPU UART flag is %u, not 0 or 1", mpu[fmt::kMpuUart]);
  if (mpu[fmt::kMpuWaiting] > kMpuQueueSize)
    return FormatText("MPU holds %u answers, more than its queue of %d",
                      mpu[fmt::kMpuWaiting], kMpuQueueSize);
  // Zero means no status is in force, and anything else needs its top bit set: 0x90 passes, 0x45
  // is refused.
  unsigned status = mpu[fmt::kMpuMidiStatus];
  if (status != 0 && status < 0x80)
    return FormatText("MIDI status 0x%02X is not a status byte", status);
  if (mpu[fmt::kMpuMidiDataHeld] > 1)
    return FormatText("MIDI message holds %u data bytes, at most 1",
                      mpu[fmt::kMpuMidiDataHeld]);
  if (mpu[fmt::kMpuAddressExpected] > 4)
    return FormatText("MPU expects %u address bytes, at most 4",
                      mpu[fmt::kMpuAddressExpected]);
  return {};
}

std::string CheckFault(int slot, const unsigned char* f) {
  unsigned kind = f[fmt::kFaultKind];
  if (kind > static_cast<unsigned>(CardFaultKind::kMemMap))
    return FormatText("fault slot %d has unknown kind %u", slot, kind);
  if (f[fmt::kFaultOnce] > 1 || f[fmt::kFaultFired] > 1 ||
      f[fmt::kFaultHang] > 1)
    return FormatText("fault slot %d has a flag that is neither 0 nor 1", slot);
  if (kind == static_cast<unsigned>(CardFaultKind::kCall) &&
      GetLe32(f + fmt::kFaultFromCall) == 0)
    return FormatText("fault slot %d fails from call 0; calls count from 1",
                      slot);
  if ((f[fmt::kFaultStatusBits] & ~(kMpuStatusBusy | kMpuStatusEmpty)) != 0)
    return FormatText(
        "fault slot %d holds status bits 0x%02X; only 0x40 and 0x80 "
        "can be held",
        slot, f[fmt::kFaultStatusBits]);
  return {};
}

}  // namespace

// The checks run from the most basic to the most detailed, and each one makes the next read valid.
// `bytes` must hold at least `available` bytes, and nothing past that count is read.
std::string CheckCardImageHeader(const unsigned char* bytes,
                                 std::size_t available,
                                 std::uint64_t fileSize) {
  const std::size_t magicSize = sizeof fmt::kMagic;
  // Comparing only the bytes present gives short files the right message. A file holding just
  // "KST" matches so far and is later called truncated, and an empty file compares 0 bytes and
  // reaches the test for size 0.
  std::size_t compared = std::min(available, magicSize);
  if (std::memcmp(bytes, fmt::kMagic, compared) != 0)
    return "not a Kestrun card image: it does not begin with \"KSTRCARD\"";
  if (fileSize == 0) return "an empty file, not a card image";
  if (available < fmt::kVersionAt + 4)
    return FormatText(
        "truncated: the file is %llu bytes, too short for a card "
        "image header",
        static_cast<unsigned long long>(fileSize));
  // The version is settled before any later field is read, since the offsets below describe this
  // version's layout only.
  std::uint32_t version = GetLe32(bytes + fmt::kVersionAt);
  if (version != fmt::kVersion)
    return FormatText(
        "card image format version %u; this program reads version %u", version,
        fmt::kVersion);
  // Two separate limits: `available` must cover the fields read below, and the file itself must
  // reach past the trace ring, which is never read here.
  if (available < fmt::kCheckedHeaderSize || fileSize < fmt::kMemoryAt)
    return FormatText(
        "truncated: the file is %llu bytes, shorter than the "
        "0x%zX-byte header of a card image",
        static_cast<unsigned long long>(fileSize), fmt::kMemoryAt);
  // The accessors use the constant kMemoryAt and not this stored offset, so an image that says
  // otherwise would be read at the wrong place.
  std::uint32_t memoryAt = GetLe32(bytes + fmt::kMemoryOffsetAt);
  if (memoryAt != fmt::kMemoryAt)
    return FormatText(
        "card memory is said to start at byte 0x%X; a version 1 "
        "image has it at 0x%zX",
        memoryAt, fmt::kMemoryAt);
  std::uint32_t words = GetLe32(bytes + fmt::kMemorySizeAt);
  if (words == 0 || words > fmt::kMaxMemoryWords)
    return FormatText("memory size 0x%X words is outside 1 to 0x%X", words,
                      fmt::kMaxMemoryWords);
  // The 64-bit product holds the largest card: 0x40000000 words give 0x80000000 + 0x201000 =
  // 0x80201000 bytes. A card of 0x80000 words must be exactly 0x301000 bytes.
  std::uint64_t expected = fmt::kMemoryAt + 2ull * words;
  if (fileSize < expected)
    return FormatText(
        "truncated: the file is %llu bytes, a card of 0x%X words "
        "takes %llu",
        static_cast<unsigned long long>(fileSize), words,
        static_cast<unsigned long long>(expected));
  if (fileSize > expected)
    return FormatText(
        "the file is %llu bytes, longer than the %llu bytes of a "
        "card of 0x%X words",
        static_cast<unsigned long long>(fileSize),
        static_cast<unsigned long long>(expected), words);
  std::string reason = CheckMpu(bytes + fmt::kMpuAt);
  if (!reason.empty()) return reason;
  // Slots are tested in order and the first bad one ends the check, so the message names the
  // lowest slot at fault.
  for (int slot = 0; slot < kCardFaultSlots; ++slot) {
    reason = CheckFault(slot, bytes + fmt::kFaultsAt + slot * fmt::kFaultSize);
    if (!reason.empty()) return reason;
  }
  return {};
}

CardImage::CardImage(std::string path, File file, FileMapping mapping,
                     std::uint32_t memorySize)
    : path_(std::move(path)),
      file_(std::move(file)),
      mapping_(std::move(mapping)),
      base_(mapping_.data()),
      memorySize_(memorySize) {
  AdviseScatteredAccess(base_, mapping_.size());
}

// Closing the file releases the lock.
CardImage::~CardImage() = default;

// Shared by both ways of opening. Every early return destroys the local File, which closes it and
// drops the lock if it was taken.
std::unique_ptr<CardImage> CardImage::Open(const std::string& path,
                                           bool exclusive,
                                           CardFileError* error) {
  int failed = 0;
  File file = File::Open(
      path, exclusive ? FileAccess::kReadWrite : FileAccess::kRead, &failed);
  if (!file.is_open()) {
    Report(error, FromErrno(failed));
    return nullptr;
  }
  FileStatus status;
  if (failed = file.Status(&status); failed != 0) {
    Report(error, FromErrno(failed));
    return nullptr;
  }
  // Directories and devices are turned away before their size or contents are relied on.
  if (status.kind != FileKind::kRegular) {
    Report(error, Failure(CardFileStatus::kBadFormat,
                          "not a regular file, so not a card image"));
    return nullptr;
  }
  // The lock comes before the header is read, so another exclusive holder cannot change the header
  // between the check and the mapping. Viewers skip this step.
  if (exclusive &&
      (failed = file.TryLock(FileLockKind::kExclusive)) != 0) {
    Report(error, FromErrno(failed));
    return nullptr;
  }
  unsigned char header[fmt::kCheckedHeaderSize];
  std::size_t available = 0;
  file.ReadAt(0, header, sizeof header, &available);
  std::string reason = CheckCardImageHeader(header, available, status.size);
  if (!reason.empty()) {
    Report(error, Failure(CardFileStatus::kBadFormat, reason));
    return nullptr;
  }
  // The mapping spans the size that the header check has just matched to the word count, so every
  // header field, trace slot and card word lies inside it. It is writable only for an exclusive
  // open.
  FileMapping mapping = FileMapping::Map(
      file, static_cast<std::size_t>(status.size), exclusive, &failed);
  if (mapping.data() == nullptr) {
    Report(error, FromErrno(failed));
    return nullptr;
  }
  // This count has passed the range and file size checks above, and it becomes the limit that
  // Contains() tests against.
  std::uint32_t words = GetLe32(header + fmt::kMemorySizeAt);
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<CardImage>(
      new CardImage(path, std::move(file), std::move(mapping), words));
}

std::unique_ptr<CardImage> CardImage::OpenExclusive(const std::string& path,
                                                    CardFileError* error) {
  return Open(path, true, error);
}

// The const result keeps the setters out of reach of viewers, whose mapping was not made for
// writing.
std::unique_ptr<const CardImage> CardImage::OpenReadOnly(
    const std::string& path, CardFileError* error) {
  return Open(path, false, error);
}

// Once the file has been created, any failure removes it again, so a failed call leaves no
// half-made card behind.
std::unique_ptr<CardImage> CardImage::CreateBlank(const std::string& path,
                                                  std::uint32_t memorySize,
                                                  CardFileError* error) {
  // These are the same limits as in CheckCardImageHeader, tested before the file is created, so no
  // card is made that could not be reopened.
  if (memorySize == 0 || memorySize > fmt::kMaxMemoryWords) {
    Report(error,
           Failure(CardFileStatus::kBadFormat,
                   FormatText("memory size 0x%X words is outside 1 to 0x%X",
                              memorySize, fmt::kMaxMemoryWords)));
    return nullptr;
  }
  int failed = 0;
  File file = File::CreateNew(path, &failed);
  if (!file.is_open()) {
    // An existing file is reported and left alone: the clean-up that deletes the path is used only
    // after this call has created the file itself.
    Report(error, failed == EEXIST
                      ? Failure(CardFileStatus::kExists, "the file exists")
                      : FromErrno(failed));
    return nullptr;
  }
  // Closes before removing, because Windows may refuse to delete a file that is still open. The
  // errno of the failed step is passed in by value and reported after the clean-up.
  auto fail = [&](int saved) {
    file.Close();
    RemoveFile(path);
    Report(error, FromErrno(saved));
    return nullptr;
  };
  if ((failed = file.TryLock(FileLockKind::kExclusive)) != 0)
    return fail(failed);
  const std::uint64_t size = fmt::kMemoryAt + 2ull * memorySize;
  if ((failed = file.SetSize(size)) != 0) return fail(failed);
  // Reserve the blocks now, so that a full disk shows here and not later as
  // a failed memory write of the driver (or a fault of a word set through
  // the mapping).
  if ((failed = file.Reserve(size)) != 0) return fail(failed);
  // Only the first 20 bytes need writing. The rest of the new file reads as zeros, which are a
  // valid blank state: an idle MPU, empty fault slots, a trace count of 0 and cleared memory.
  unsigned char header[fmt::kMemorySizeAt + 4] = {};
  std::memcpy(header + fmt::kMagicAt, fmt::kMagic, sizeof fmt::kMagic);
  PutLe32(header + fmt::kVersionAt, fmt::kVersion);
  PutLe32(header + fmt::kMemoryOffsetAt,
          static_cast<std::uint32_t>(fmt::kMemoryAt));
  PutLe32(header + fmt::kMemorySizeAt, memorySize);
  // Until this write the file does not begin with the magic, so a card whose creation was cut off
  // earlier is refused when opened.
  if ((failed = file.WriteAt(0, header, sizeof header)) != 0)
    return fail(failed);
  FileMapping mapping = FileMapping::Map(
      file, static_cast<std::size_t>(size), true, &failed);
  if (mapping.data() == nullptr) return fail(failed);
  return std::unique_ptr<CardImage>(
      new CardImage(path, std::move(file), std::move(mapping), memorySize));
}

bool CardImage::Fetch(std::size_t at, void* bytes, std::size_t size) const {
  if (CopyMappedBytes(bytes, base_ + at, size)) return true;
  std::memset(bytes, 0, size);
  accessFailed_ = true;
  return false;
}

bool CardImage::Store(std::size_t at, const void* bytes, std::size_t size) {
  if (CopyMappedBytes(base_ + at, bytes, size)) return true;
  accessFailed_ = true;
  return false;
}

std::uint32_t CardImage::Fetch32(std::size_t at) const {
  unsigned char bytes[4];
  Fetch(at, bytes, sizeof bytes);
  return GetLe32(bytes);
}

void CardImage::Store32(std::size_t at, std::uint32_t value) {
  unsigned char bytes[4];
  PutLe32(bytes, value);
  Store(at, bytes, sizeof bytes);
}

bool CardImage::TakeAccessFailure() {
  const bool failed = accessFailed_;
  accessFailed_ = false;
  return failed;
}

std::uint32_t CardImage::memMapAdd() const {
  return Fetch32(fmt::kMemMapAddAt);
}

void CardImage::setMemMapAdd(std::uint32_t address) {
  Store32(fmt::kMemMapAddAt, address);
}

std::uint32_t CardImage::driverMode() const {
  return Fetch32(fmt::kDriverModeAt);
}

void CardImage::setDriverMode(std::uint32_t mode) {
  Store32(fmt::kDriverModeAt, mode);
}

MpuState CardImage::mpu() const {
  unsigned char bytes[kMpuBytes];
  Fetch(fmt::kMpuAt, bytes, sizeof bytes);
  const unsigned char* p = bytes;
  MpuState mpu;
  mpu.uart = p[fmt::kMpuUart] != 0;
  mpu.waiting = p[fmt::kMpuWaiting];
  mpu.midiStatus = p[fmt::kMpuMidiStatus];
  mpu.midiDataHeld = p[fmt::kMpuMidiDataHeld];
  mpu.midiFirstData = p[fmt::kMpuMidiFirstData];
  mpu.addressBytesExpected = p[fmt::kMpuAddressExpected];
  mpu.addressSoFar = GetLe32(p + fmt::kMpuAddressSoFar);
  std::memcpy(mpu.programs.data(), p + fmt::kMpuPrograms, kMpuChannels);
  std::memcpy(mpu.queue.data(), p + fmt::kMpuQueue, kMpuQueueSize);
  return mpu;
}

std::uint8_t CardImage::mpuAnswersWaiting() const {
  unsigned char waiting = 0;
  Fetch(fmt::kMpuAt + fmt::kMpuWaiting, &waiting, 1);
  return waiting;
}

void CardImage::setMpu(const MpuState& mpu) {
  unsigned char bytes[kMpuBytes] = {};
  unsigned char* p = bytes;
  p[fmt::kMpuUart] = mpu.uart ? 1 : 0;
  p[fmt::kMpuWaiting] = std::min<std::uint8_t>(mpu.waiting, kMpuQueueSize);
  p[fmt::kMpuMidiStatus] = mpu.midiStatus;
  p[fmt::kMpuMidiDataHeld] = mpu.midiDataHeld;
  p[fmt::kMpuMidiFirstData] = mpu.midiFirstData;
  p[fmt::kMpuAddressExpected] = mpu.addressBytesExpected;
  PutLe32(p + fmt::kMpuAddressSoFar, mpu.addressSoFar);
  std::memcpy(p + fmt::kMpuPrograms, mpu.programs.data(), kMpuChannels);
  std::memcpy(p + fmt::kMpuQueue, mpu.queue.data(), kMpuQueueSize);
  Store(fmt::kMpuAt, bytes, sizeof bytes);
}

bool CardImage::hasFaults() const {
  // Asked before every driver call: the kind bytes are read where they lie.
  const unsigned char* const slots = base_ + fmt::kFaultsAt;
  unsigned char kinds = 0;
  if (!WithMappedBytes([slots, &kinds] {
        unsigned char seen = 0;
        for (int slot = 0; slot < kCardFaultSlots; ++slot)
          seen |= slots[slot * fmt::kFaultSize + fmt::kFaultKind];
        kinds = seen;
      })) {
    accessFailed_ = true;
    return false;
  }
  return kinds != 0;
}

CardFaultTable CardImage::faults() const {
  unsigned char bytes[kFaultBytes];
  Fetch(fmt::kFaultsAt, bytes, sizeof bytes);
  CardFaultTable faults;
  for (int slot = 0; slot < kCardFaultSlots; ++slot) {
    const unsigned char* f = bytes + slot * fmt::kFaultSize;
    CardFault& fault = faults[slot];
    fault.kind = static_cast<CardFaultKind>(f[fmt::kFaultKind]);
    fault.once = f[fmt::kFaultOnce] != 0;
    fault.fired = f[fmt::kFaultFired] != 0;
    fault.hang = f[fmt::kFaultHang] != 0;
    fault.statusBits = f[fmt::kFaultStatusBits];
    fault.code = GetLe32(f + fmt::kFaultCode);
    fault.fromCall = GetLe32(f + fmt::kFaultFromCall);
    fault.callsSeen = GetLe32(f + fmt::kFaultCallsSeen);
    fault.error = GetLe32(f + fmt::kFaultError);
    fault.firstWord = GetLe32(f + fmt::kFaultFirstWord);
    fault.wordCount = GetLe32(f + fmt::kFaultWordCount);
  }
  return faults;
}

void CardImage::setFaults(const CardFaultTable& faults) {
  unsigned char bytes[kFaultBytes];
  for (int slot = 0; slot < kCardFaultSlots; ++slot) {
    unsigned char* f = bytes + slot * fmt::kFaultSize;
    const CardFault& fault = faults[slot];
    std::memset(f, 0, fmt::kFaultSize);
    f[fmt::kFaultKind] = static_cast<unsigned char>(fault.kind);
    if (fault.kind == CardFaultKind::kNone) continue;
    f[fmt::kFaultOnce] = fault.once ? 1 : 0;
    f[fmt::kFaultFired] = fault.fired ? 1 : 0;
    f[fmt::kFaultHang] = fault.hang ? 1 : 0;
    f[fmt::kFaultStatusBits] = fault.statusBits &
                               (kMpuStatusBusy | kMpuStatusEmpty);
    PutLe32(f + fmt::kFaultCode, fault.code);
    PutLe32(f + fmt::kFaultFromCall, fault.fromCall == 0 ? 1 : fault.fromCall);
    PutLe32(f + fmt::kFaultCallsSeen, fault.callsSeen);
    PutLe32(f + fmt::kFaultError, fault.error);
    PutLe32(f + fmt::kFaultFirstWord, fault.firstWord);
    PutLe32(f + fmt::kFaultWordCount, fault.wordCount);
  }
  Store(fmt::kFaultsAt, bytes, sizeof bytes);
}

std::uint64_t CardImage::traceCount() const {
  unsigned char bytes[8];
  Fetch(fmt::kTraceCountAt, bytes, sizeof bytes);
  return GetLe64(bytes);
}

std::vector<CardTraceRecord> CardImage::trace() const {
  std::uint64_t count = traceCount();
  std::uint64_t kept = std::min<std::uint64_t>(count, fmt::kTraceSlots);
  std::vector<CardTraceRecord> records;
  records.reserve(static_cast<std::size_t>(kept));
  for (std::uint64_t k = count - kept; k < count; ++k) {
    unsigned char r[fmt::kTraceRecordSize];
    if (!Fetch(fmt::kTraceAt + (k % fmt::kTraceSlots) * fmt::kTraceRecordSize,
               r, sizeof r))
      break;  // the image was cut short: the calls before are what it kept
    CardTraceRecord record;
    record.code = GetLe32(r + fmt::kTraceCode);
    record.inputSize = GetLe32(r + fmt::kTraceInputSize);
    record.arg0 = GetLe32(r + fmt::kTraceArg0);
    record.arg1 = GetLe32(r + fmt::kTraceArg1);
    record.arg2 = GetLe32(r + fmt::kTraceArg2);
    record.error = GetLe32(r + fmt::kTraceError);
    record.ok = (r[fmt::kTraceFlags] & fmt::kTraceOk) != 0;
    record.decoded = (r[fmt::kTraceFlags] & fmt::kTraceDecoded) != 0;
    records.push_back(record);
  }
  return records;
}

void CardImage::RecordCall(const CardTraceRecord& record) {
  unsigned char r[fmt::kTraceRecordSize] = {};
  PutLe32(r + fmt::kTraceCode, record.code);
  PutLe32(r + fmt::kTraceInputSize, record.inputSize);
  PutLe32(r + fmt::kTraceArg0, record.arg0);
  PutLe32(r + fmt::kTraceArg1, record.arg1);
  PutLe32(r + fmt::kTraceArg2, record.arg2);
  PutLe32(r + fmt::kTraceError, record.error);
  r[fmt::kTraceFlags] =
      static_cast<unsigned char>((record.ok ? fmt::kTraceOk : 0) |
                                 (record.decoded ? fmt::kTraceDecoded : 0));
  // The count, the record in its slot, then the count one up, under one
  // recovery point: every driver call records itself.
  unsigned char* const image = base_;
  if (!WithMappedBytes([&r, image] {
        unsigned char* countBytes = image + fmt::kTraceCountAt;
        const std::uint64_t count = GetLe64(countBytes);
        std::memcpy(image + fmt::kTraceAt +
                        (count % fmt::kTraceSlots) * fmt::kTraceRecordSize,
                    r, sizeof r);
        PutLe64(countBytes, count + 1);
      }))
    accessFailed_ = true;
}

void CardImage::ClearTrace() {
  if (!FillMappedBytes(base_ + fmt::kTraceAt, 0,
                       fmt::kTraceSlots * fmt::kTraceRecordSize)) {
    accessFailed_ = true;
    return;
  }
  const unsigned char zero[8] = {};
  Store(fmt::kTraceCountAt, zero, sizeof zero);
}

bool CardImage::ReadMappedWords(std::uint32_t address, std::size_t count,
                                unsigned char* host) const {
  const std::size_t begin = fmt::kMemoryAt + 2 * std::size_t{address};
  const std::size_t end = begin + 2 * count;
  if (!CopyMappedBytes(host, base_ + begin, 2 * count)) return false;
  if (host[2 * count - 1] != 0) return true;
  const std::size_t page = MappedPageSize();
  const std::size_t next = (end + page - 1) / page * page;
  return next < mapping_.size() && MappedPageReadable(base_ + next);
}

int CardImage::ReadWords(std::uint32_t address, std::size_t count,
                         void* hostWords) const {
  unsigned char* host = static_cast<unsigned char*>(hostWords);
  // A small read (the loader reads the 2-word memory size before every
  // write) is served from the mapping, without a system call, when the
  // mapping shows that the file still holds every word: an image cut short
  // under the open card reads as zeros past its end on the file's last page
  // and faults on the pages after it (which fails the copy, not the
  // process). A last byte that is not zero was read from the file; so was
  // every byte before a page that can still be read. Otherwise the file
  // itself is read, which tells words that are zero from an image cut short
  // (EIO).
  if (!(count > 0 && count <= kMappedReadWords &&
        ReadMappedWords(address, count, host))) {
    if (int failed =
            ReadExactly(file_, MemoryOffset(address), host, 2 * count);
        failed != 0) {
      std::memset(host, 0, 2 * count);
      return failed;
    }
  }
  if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint16_t word = GetLe16(host + 2 * i);
      std::memcpy(host + 2 * i, &word, 2);
    }
  }
  return 0;
}

void CardImage::StartSyncSoon(std::uint64_t offset, std::uint64_t size) {
  if (offset != unsyncedEnd_) {
    // A run ends (the next block lies elsewhere): it starts as it is.
    if (unsyncedEnd_ > unsyncedStart_)
      file_.StartSync(unsyncedStart_, unsyncedEnd_ - unsyncedStart_);
    unsyncedStart_ = offset;
  }
  unsyncedEnd_ = offset + size;
  if (unsyncedEnd_ - unsyncedStart_ >= kEarlySyncBytes) {
    file_.StartSync(unsyncedStart_, unsyncedEnd_ - unsyncedStart_);
    unsyncedStart_ = unsyncedEnd_;
  }
}

int CardImage::WriteWords(std::uint32_t address, std::size_t count,
                          const void* hostWords) {
  const unsigned char* host = static_cast<const unsigned char*>(hostWords);
  if constexpr (std::endian::native == std::endian::little) {
    const int failed = file_.WriteAt(MemoryOffset(address), host, 2 * count);
    if (failed == 0) StartSyncSoon(MemoryOffset(address), 2 * count);
    return failed;
  } else {
    unsigned char chunk[8192];  // words put in little-endian order
    for (std::size_t done = 0; done < count;) {
      std::size_t n = std::min(count - done, sizeof chunk / 2);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t word;
        std::memcpy(&word, host + 2 * (done + i), 2);
        PutLe16(chunk + 2 * i, word);
      }
      int failed =
          file_.WriteAt(MemoryOffset(address) + 2 * done, chunk, 2 * n);
      if (failed != 0) return failed;
      done += n;
    }
    return 0;
  }
}

std::uint16_t CardImage::Word(std::uint32_t address) const {
  unsigned char bytes[2];
  Fetch(fmt::kMemoryAt + 2 * std::size_t{address}, bytes, sizeof bytes);
  return GetLe16(bytes);
}

void CardImage::SetWord(std::uint32_t address, std::uint16_t value) {
  unsigned char bytes[2];
  PutLe16(bytes, value);
  Store(fmt::kMemoryAt + 2 * std::size_t{address}, bytes, sizeof bytes);
}

int CardImage::Flush() {
  unsyncedStart_ = unsyncedEnd_;  // all of it goes now
  if (const int failed = mapping_.Flush()) return failed;
  return file_.Sync();
}

// Starts at word 0 of card memory, so the header and the trace keep their contents. A card of
// 0x9000 words is 0x12000 bytes, written as one chunk of 0x10000 and one of 0x2000. A failure
// partway leaves the earlier chunks cleared.
int CardImage::ClearMemory() {
  static const unsigned char kZeros[kZeroChunkBytes] = {};
  const std::size_t bytes = 2 * std::size_t{memorySize_};
  for (std::size_t done = 0; done < bytes;) {
    std::size_t n = std::min(bytes - done, sizeof kZeros);
    int failed = file_.WriteAt(MemoryOffset(0) + done, kZeros, n);
    if (failed != 0) return failed;
    done += n;
  }
  return 0;
}

// The switch has no default, so compilers can warn when a new status is added without a case.
// kExists comes from creating a card, not from opening one, and therefore shares the general
// error.
std::uint32_t DeviceOpenError(CardFileStatus status) {
  switch (status) {
    case CardFileStatus::kOk:
      return ERROR_SUCCESS;
    case CardFileStatus::kNotFound:
      return ERROR_FILE_NOT_FOUND;
    case CardFileStatus::kLocked:
      return ERROR_SHARING_VIOLATION;
    case CardFileStatus::kBadFormat:
      return ERROR_BAD_FORMAT;
    case CardFileStatus::kAccessDenied:
      return ERROR_ACCESS_DENIED;
    case CardFileStatus::kExists:
    case CardFileStatus::kSystemError:
      break;
  }
  constexpr std::uint32_t kErrorGenFailure = 31;
  return kErrorGenFailure;
}

}  // namespace kestrun
