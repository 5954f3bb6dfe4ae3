/*
 * Puts a handle check, a one-open-at-a-time rule and a last-error code in front of a card driver
 * that works on an image file. The constructor builds folder, image and driver in that order, each
 * needing the one before. Afterwards driver calls pass through driver_, while the test's own
 * methods go straight to image_, the same image the driver was given. MPU state and faults are
 * changed by copying them out of the image, editing the copy and storing it whole. A failed device
 * call sets lastError_; a successful one leaves the old code standing.
 */
#include "card/emulated_card.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace kestrun {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// Never returns, so the constructor can use image_ right after its null check without another way
// out.
[[noreturn]] void CannotMakeCard(const std::string& where,
                                 const std::string& reason) {
  std::fprintf(stderr, "emulated card: cannot make %s: %s\n", where.c_str(),
               reason.c_str());
  std::abort();
}

}  // namespace

EmulatedCard::EmulatedCard(std::uint32_t memoryWords, std::string name)
    : name_(std::move(name)) {
  if (folder_.path().empty()) CannotMakeCard("a temporary folder", "mkdtemp");
  const std::string path = folder_.File("card");
  CardFileError error;
  image_ = CardImage::CreateBlank(path, memoryWords, &error);
  if (image_ == nullptr) CannotMakeCard(path, error.reason);
  driver_ = std::make_unique<CardDriver>(*image_);
}

HANDLE EmulatedCard::CreateFileA(const char* path, DWORD /*desiredAccess*/,
                                 DWORD /*shareMode*/,
                                 DWORD /*creationDisposition*/,
                                 DWORD /*flagsAndAttributes*/) {
  const std::string own = std::string(kDevicePrefix) + name_;
  // Null is tested first because a string cannot be compared with a null pointer. The match is
  // exact, case included, and comes before the open_ test, so a wrong path gives "not found" even
  // while the card is open.
  if (path == nullptr || own != path) {
    lastError_ = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  if (open_) {
    lastError_ = ERROR_SHARING_VIOLATION;
    return INVALID_HANDLE_VALUE;
  }
  return Open();
}

// Opens are not counted: after two calls, a single CloseHandle closes the card.
HANDLE EmulatedCard::Open() {
  open_ = true;
  return kHandle;
}

bool EmulatedCard::DeviceIoControl(HANDLE device, DWORD controlCode,
                                   const void* inBuffer, DWORD inSize,
                                   void* outBuffer, DWORD outSize,
                                   DWORD* bytesReturned) {
  // kHandle is the same for every open, so open_ is what turns away a handle kept from before a
  // close.
  if (device != kHandle || !open_) {
    lastError_ = ERROR_INVALID_HANDLE;
    return false;
  }
  const DriverReply reply =
      driver_->Call(controlCode, inBuffer, inSize, outBuffer, outSize);
  // A failed call leaves *bytesReturned as the caller had it.
  if (!reply.ok) {
    lastError_ = reply.error;
    return false;
  }
  if (bytesReturned != nullptr) *bytesReturned = reply.bytesReturned;
  return true;
}

bool EmulatedCard::FlushFileBuffers(HANDLE device) {
  if (device != kHandle || !open_) {
    lastError_ = ERROR_INVALID_HANDLE;
    return false;
  }
  if (image_->Flush() != 0) {
    lastError_ = ERROR_WRITE_FAULT;
    return false;
  }
  return true;
}

bool EmulatedCard::CloseHandle(HANDLE device) {
  if (device != kHandle || !open_) {
    lastError_ = ERROR_INVALID_HANDLE;
    return false;
  }
  open_ = false;
  return true;
}

std::vector<std::uint16_t> EmulatedCard::Peek(CardAddress address,
                                              std::uint32_t count) const {
  std::vector<std::uint16_t> words(count);
  // With a count of 0 the image is not asked at all, so the address does not matter then.
  if (count > 0) image_->ReadWords(address, count, words.data());
  return words;
}

void EmulatedCard::Poke(CardAddress address,
                        const std::vector<std::uint16_t>& words) {
  if (!words.empty()) image_->WriteWords(address, words.size(), words.data());
}

std::vector<std::uint16_t> EmulatedCard::Memory() const {
  return Peek(0, image_->memorySize());
}

void EmulatedCard::PlaceControlArea(CardAddress memMapAdd) {
  image_->setMemMapAdd(memMapAdd);
  const std::uint32_t size = image_->memorySize();
  // The sum is made in 64 bits so that an address at the top of the range cannot wrap to a low one
  // and pass. With 0x10000 words of memory the last address that fits is 0xFFFD, and the words
  // stored are 0x0000, then 0x0001.
  if (image_->Contains(std::uint64_t{memMapAdd} + 1, 2)) {
    Poke(memMapAdd + 1, {static_cast<std::uint16_t>(size & 0xFFFF),
                         static_cast<std::uint16_t>(size >> 16)});
  }
}

bool EmulatedCard::uartMode() const { return image_->mpu().uart; }

std::vector<std::uint8_t> EmulatedCard::Waiting() const {
  // One local copy supplies both iterators, which must belong to the same queue.
  const MpuState mpu = image_->mpu();
  return std::vector<std::uint8_t>(mpu.queue.begin(),
                                   mpu.queue.begin() + mpu.waiting);
}

void EmulatedCard::QueueAnswers(const std::vector<std::uint8_t>& bytes) {
  MpuState mpu = image_->mpu();
  for (std::uint8_t byte : bytes) {
    // waiting is both the count and the index of the next free place: at 2, the byte goes to
    // queue[2] and waiting becomes 3. Bytes beyond kMpuQueueSize are dropped silently.
    if (mpu.waiting < kMpuQueueSize) mpu.queue[mpu.waiting++] = byte;
  }
  image_->setMpu(mpu);
}

// Takes the first slot whose kind is kNone, so a fault must have its kind set or its slot still
// counts as free. A full table ends the program.
void EmulatedCard::AddFault(const CardFault& fault) {
  CardFaultTable faults = image_->faults();
  for (CardFault& slot : faults) {
    if (slot.kind == CardFaultKind::kNone) {
      slot = fault;
      image_->setFaults(faults);
      return;
    }
  }
  CannotMakeCard("another fault", "every fault slot is taken");
}

void EmulatedCard::FailCall(DWORD code, std::uint32_t fromCall,
                            FaultRepeat repeat, DWORD error) {
  CardFault fault;
  fault.kind = CardFaultKind::kCall;
  fault.code = code;
  fault.fromCall = fromCall;
  fault.once = repeat == FaultRepeat::kOnce;
  fault.error = error;
  AddFault(fault);
}

void EmulatedCard::FailWritesTouching(CardAddress first, std::uint32_t words,
                                      DWORD error) {
  CardFault fault;
  fault.kind = CardFaultKind::kWriteRange;
  fault.firstWord = first;
  fault.wordCount = words;
  fault.error = error;
  AddFault(fault);
}

// While this holds, SendMpuByte uses up its 10000 status reads and drops the byte.
void EmulatedCard::HoldCannotWrite() {
  CardFault fault;
  fault.kind = CardFaultKind::kStatus;
  fault.statusBits = kMpuStatusBusy;
  AddFault(fault);
}

// The whole table is replaced, so a test that wants to keep one fault must add it again.
void EmulatedCard::ClearFaults() { image_->setFaults(CardFaultTable{}); }

}  // namespace kestrun
