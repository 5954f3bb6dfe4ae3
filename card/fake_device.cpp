/*
 * Plays the card's driver inside the test process, with card memory, the data queue and the modes
 * held as plain members. DeviceIoControl copies the input into a DriverCall, decodes it by control
 * code, applies the faults set for that code, and then answers from those members. Successful and
 * failed calls alike end up in `calls`, which the query methods at the end search. Host addresses
 * in the input are used as real pointers, so the caller's buffers must stay valid during the call.
 */
#include "card/fake_device.h"

#include <algorithm>
#include <cstring>

namespace kestrun {
namespace {

constexpr DWORD kDataPort = 0;
constexpr DWORD kStatusPort = 1;  // the command port when written

// Needs four readable bytes. Each is widened before its shift, so a top byte of 0x80 or more does
// not run into the sign bit of an int. Example: 04 A3 00 00 gives 0xA304.
std::uint32_t U32At(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
         std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
}

// Reads as many bytes as a host pointer has, so input must come from a caller of the same pointer
// width.
std::uintptr_t HostAddressAt(const std::uint8_t* bytes) {
  std::uintptr_t value = 0;
  for (std::size_t i = 0; i < kHostAddressSize; ++i) {
    value |= static_cast<std::uintptr_t>(bytes[i]) << (8 * i);
  }
  return value;
}

}  // namespace

HANDLE FakeDevice::CreateFileA(const char* path, DWORD desiredAccess,
                               DWORD shareMode, DWORD creationDisposition,
                               DWORD flagsAndAttributes) {
  // Recorded before the error check, so failed attempts are listed too; a null path is kept as an
  // empty string. Any path opens the device.
  opens.push_back({path != nullptr ? path : "", desiredAccess, shareMode,
                   creationDisposition, flagsAndAttributes});
  if (openError != 0) {
    lastError_ = openError;
    return INVALID_HANDLE_VALUE;
  }
  closed_ = false;
  return kHandle;
}

bool FakeDevice::CloseHandle(HANDLE device) {
  if (device != kHandle || closed_) {
    lastError_ = ERROR_INVALID_HANDLE;
    return false;
  }
  // A close failed this way leaves the device open and uncounted, so the caller can try again once
  // `closeError` is 0.
  if (closeError != 0) {
    lastError_ = closeError;
    return false;
  }
  closed_ = true;
  ++closes;
  // Lets a test tell whether calls were made after the close: `calls` is then longer than this.
  // Another successful close overwrites it.
  callsBeforeClose = calls.size();
  return true;
}

bool FakeDevice::DeviceIoControl(HANDLE device, DWORD controlCode,
                                 const void* inBuffer, DWORD inSize,
                                 void* outBuffer, DWORD outSize,
                                 DWORD* bytesReturned) {
  DriverCall call;
  call.code = controlCode;
  call.outputSize = outSize;
  const auto* in = static_cast<const std::uint8_t*>(inBuffer);
  // With a null input buffer the input stays empty, whatever size was given, and the length checks
  // in Decode refuse it.
  if (in != nullptr) call.input.assign(in, in + inSize);

  DWORD error = ERROR_SUCCESS;
  // A call on a wrong or closed handle is recorded but neither decoded nor counted, so it does not
  // use up a fault's call number.
  if (device != kHandle || closed_) {
    error = ERROR_INVALID_HANDLE;
  } else {
    // Decoded before any fault, so that a failed call is recorded in full.
    error = Decode(call);
    // Malformed calls count as well. For a fault from call 3, kOnce hits call 3, and kAlways hits
    // 3, 4, 5 and so on.
    const std::size_t nth = ++callsByCode_[controlCode];
    for (const Fault& fault : faults_) {
      const bool hit = fault.code == controlCode &&
                       (fault.repeat == FaultRepeat::kOnce
                            ? nth == fault.fromCall
                            : nth >= fault.fromCall);
      // A decoding error takes precedence over a fault. Among several matching faults the one
      // added first decides the error.
      if (hit && error == ERROR_SUCCESS) {
        error = fault.error;
        // Imitates a driver that wrote part of its result before failing, so a caller that copies
        // the buffer without checking the result is caught.
        if (controlCode == kIoctlReadCardMemory) ScribbleOnHostBuffer(call);
        break;
      }
    }
    if (error == ERROR_SUCCESS) error = Answer(call, outBuffer, outSize);
  }

  call.ok = error == ERROR_SUCCESS;
  call.error = error;
  // `call` is moved from here, so the lines below use the local `error`.
  calls.push_back(std::move(call));
  if (error != ERROR_SUCCESS) {
    lastError_ = error;
    return false;
  }
  if (bytesReturned != nullptr) *bytesReturned = 0;
  return true;
}

// Demands the exact input length for each code before reading a field. `in` may be null for an
// empty input, so the length check must come first.
DWORD FakeDevice::Decode(DriverCall& call) const {
  const std::uint8_t* in = call.input.data();
  const std::size_t size = call.input.size();
  switch (call.code) {
    case kIoctlReadPortByte:
      if (size != 4) return ERROR_INVALID_PARAMETER;
      call.port = U32At(in);
      return ERROR_SUCCESS;
    case kIoctlWritePortByte:
      if (size != 5) return ERROR_INVALID_PARAMETER;
      call.port = U32At(in);
      call.value = in[4];
      return ERROR_SUCCESS;
    case kIoctlReadCardMemory:
    case kIoctlWriteCardMemory:
      // Three 32-bit fields followed by the host address. Their ranges, and a null address, are
      // judged later in MoveWords.
      if (size != kMemoryInputSize) return ERROR_INVALID_PARAMETER;
      call.page = U32At(in);
      call.offset = U32At(in + 4);
      call.count = U32At(in + 8);
      call.hostAddress = HostAddressAt(in + 12);
      return ERROR_SUCCESS;
    case kIoctlSetDriverMode:
      if (size != 4) return ERROR_INVALID_PARAMETER;
      call.mode = U32At(in);
      return ERROR_SUCCESS;
    case kIoctlGetMemMapAddress:
      if (size != kHostAddressSize) return ERROR_INVALID_PARAMETER;
      call.hostAddress = HostAddressAt(in);
      // Null is refused here because Answer writes through this address without another check.
      return call.hostAddress != 0 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

DWORD FakeDevice::Answer(DriverCall& call, void* out, DWORD outSize) {
  switch (call.code) {
    case kIoctlReadPortByte:
      return ReadPort(call, out, outSize);
    case kIoctlWritePortByte:
      return WritePort(call);
    case kIoctlReadCardMemory:
    case kIoctlWriteCardMemory:
      return MoveWords(call, call.code == kIoctlWriteCardMemory);
    case kIoctlSetDriverMode:
      driverMode = call.mode;
      return ERROR_SUCCESS;
    case kIoctlGetMemMapAddress: {
      // The driver stores the address in the caller's u32, as a driver
      // running in this process would.
      const std::uint32_t value = memMapAddress;
      // Copied bytewise, so the caller's address needs no particular alignment.
      std::memcpy(reinterpret_cast<void*>(call.hostAddress), &value,
                  sizeof value);
      call.reported = memMapAddress;
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

DWORD FakeDevice::ReadPort(DriverCall& call, void* out, DWORD outSize) {
  // Checked before the queue is touched, so a refused read does not swallow a waiting byte.
  if (out == nullptr || outSize < 1) return ERROR_INVALID_PARAMETER;
  std::uint8_t byte = 0;
  if (call.port == kStatusPort) {
    byte = NextStatus();
  } else if (call.port == kDataPort) {
    // Reading with nothing waiting succeeds with a fixed byte, so a caller must look at the status
    // port to know whether the data is real.
    if (dataQueue.empty()) {
      byte = kEmptyDataRead;
    } else {
      byte = dataQueue.front();
      dataQueue.pop_front();
    }
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  *static_cast<std::uint8_t*>(out) = byte;
  // Kept in the record too, so a test can see what each read returned.
  call.value = byte;
  return ERROR_SUCCESS;
}

// Both flags mean "not ready" when set: 0x40 that no byte can be taken, 0x80 that none is waiting.
// With no holds, the result is 0x3F when data waits and 0xBF when the queue is empty.
std::uint8_t FakeDevice::NextStatus() {
  std::uint8_t status = 0x3F;  // the bits nobody examines read as 1
  // A hold counts status reads, not time: each read uses up one, except with kForever, which is
  // never reduced.
  if (cannotWriteHold_ > 0) {
    status |= 0x40;
    if (cannotWriteHold_ != kForever) --cannotWriteHold_;
  }
  // Hides data that is in the queue. With a byte queued and a hold of 2, three reads give 0xBF,
  // 0xBF, 0x3F.
  if (nothingWaitingHold_ > 0) {
    status |= 0x80;
    if (nothingWaitingHold_ != kForever) --nothingWaitingHold_;
  } else if (dataQueue.empty()) {
    status |= 0x80;
  }
  return status;
}

// Does not consult the holds: a byte written while the status says it cannot be taken is still
// taken.
DWORD FakeDevice::WritePort(DriverCall& call) {
  if (call.port == kStatusPort) {
    TakeCommand(call.value);
  } else if (call.port == kDataPort) {
    TakeData(call.value);
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

void FakeDevice::TakeCommand(std::uint8_t command) {
  // Accepted in either mode and not answered with 0xFE. Sending it again in the middle of an
  // address starts the address over.
  if (command == 0x04) {  // the four address bytes follow on the data port
    addressBytesDue_ = 4;
    pendingAddress_ = 0;
    return;
  }
  if (command == 0xFF) {
    // Must be read before the mode is cleared on the next line. From the start, 0x3F, 0xFF, 0xFF
    // queue 0xFE, nothing and 0xFE.
    const bool answer = !uartMode;  // a reset out of UART mode is silent
    uartMode = false;
    if (answer && mpuAnswers) dataQueue.push_back(0xFE);
    return;
  }
  if (uartMode) return;  // in UART mode only a reset is taken
  // The command that enters UART mode is itself still answered, by the line below.
  if (command == 0x3F) uartMode = true;
  if (mpuAnswers) dataQueue.push_back(0xFE);
}

// Data bytes that are not part of an address are dropped.
void FakeDevice::TakeData(std::uint8_t byte) {
  if (addressBytesDue_ == 0) return;
  // Low byte first: with 4, 3, 2 and 1 bytes due the shifts are 0, 8, 16 and 24, so 56 34 12 00
  // gives 0x00123456.
  pendingAddress_ |= std::uint32_t{byte} << (8 * (4 - addressBytesDue_));
  // Takes effect with the fourth byte; until then the old address stays in force.
  if (--addressBytesDue_ == 0) memMapAddress = pendingAddress_;
}

DWORD FakeDevice::MoveWords(DriverCall& call, bool toCard) {
  // A transfer may not cross a page: offset 0xFFFD with 3 words ends at 0x10000 and passes, with 4
  // it fails. Testing count and offset separately first keeps their sum from wrapping.
  if (call.count > 0x8000 || call.offset > 0xFFFF ||
      call.offset + call.count > 0x10000) {
    return ERROR_INVALID_PARAMETER;
  }
  // Page 2 and offset 0xA304 give word 0x2A304. 64 bits are needed because the page field may hold
  // any 32-bit value.
  const std::uint64_t first =
      (std::uint64_t{call.page} << 16) + call.offset;
  const std::uint64_t end = first + call.count;
  if (end > memory.size()) return ERROR_INVALID_PARAMETER;
  // An empty transfer succeeds even with a null host address, but only after its range has been
  // checked.
  if (call.count == 0) return ERROR_SUCCESS;
  if (call.hostAddress == 0) return ERROR_INVALID_PARAMETER;
  auto* host = reinterpret_cast<std::uint16_t*>(call.hostAddress);
  const std::size_t bytes = call.count * sizeof(std::uint16_t);
  if (toCard) {
    for (const RangeFault& fault : rangeFaults_) {
      // Both ranges exclude their end: a fault on 0x100 to 0x10F hits a write that includes 0x10F,
      // not one starting at 0x110. It is tested before the copy, so a failed write stores nothing.
      if (first < fault.end && fault.first < end) return fault.error;
    }
    std::memcpy(memory.data() + first, host, bytes);
  } else {
    std::memcpy(host, memory.data() + first, bytes);
  }
  return ERROR_SUCCESS;
}

void FakeDevice::ScribbleOnHostBuffer(const DriverCall& call) {
  // The fault strikes before MoveWords has checked the call, so the null address and oversized
  // count must be caught here before anything is filled.
  if (!failedReadsScribble || call.hostAddress == 0 || call.count > 0x8000) {
    return;
  }
  auto* host = reinterpret_cast<std::uint16_t*>(call.hostAddress);
  std::fill(host, host + call.count, kScribble);
}

void FakeDevice::SetUpCard(std::uint32_t memoryWords,
                           CardAddress memMapAddress) {
  // Discards earlier contents, so words placed with Poke must come after this.
  memory.assign(memoryWords, 0);
  this->memMapAddress = memMapAddress;
  const std::uint64_t sizeField = std::uint64_t{memMapAddress} + 1;
  // The size is written just when both words fit. For 0x20000 words they are 0x0000 and 0x0002,
  // low word first.
  if (sizeField + 2 <= memory.size()) {
    memory[sizeField] = static_cast<std::uint16_t>(memoryWords & 0xFFFF);
    memory[sizeField + 1] = static_cast<std::uint16_t>(memoryWords >> 16);
  }
}

// `fromCall` is compared with the running count for that code, which setting a fault does not
// restart. After two such calls, a kOnce fault for call 1 never strikes.
void FakeDevice::FailCall(DWORD code, std::size_t fromCall,
                          FaultRepeat repeat, DWORD error) {
  faults_.push_back({code, fromCall, repeat, error});
}

void FakeDevice::FailWritesTouching(CardAddress first, std::uint32_t words,
                                    DWORD error) {
  // The end is computed in 64 bits, so a range reaching the top of the address space does not
  // wrap.
  rangeFaults_.push_back({first, std::uint64_t{first} + words, error});
}

void FakeDevice::QueueData(const std::vector<std::uint8_t>& bytes) {
  dataQueue.insert(dataQueue.end(), bytes.begin(), bytes.end());
}

// Words beyond memory read as 0, so a result of zeros does not prove that the range exists.
std::vector<std::uint16_t> FakeDevice::Peek(CardAddress address,
                                            std::uint32_t count) const {
  std::vector<std::uint16_t> words(count, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = std::uint64_t{address} + i;
    if (at < memory.size()) words[i] = memory[at];
  }
  return words;
}

void FakeDevice::Poke(CardAddress address,
                      const std::vector<std::uint16_t>& words) {
  const std::uint64_t end = std::uint64_t{address} + words.size();
  // Writing past the end enlarges the card, and MoveWords then accepts the new range; size words
  // stored by SetUpCard are not updated.
  if (end > memory.size()) memory.resize(end, 0);
  std::copy(words.begin(), words.end(), memory.begin() + address);
}

// Returns copies in call order, failed calls included.
std::vector<DriverCall> FakeDevice::CallsOf(DWORD code) const {
  std::vector<DriverCall> found;
  for (const DriverCall& call : calls) {
    if (call.code == code) found.push_back(call);
  }
  return found;
}

std::size_t FakeDevice::CountOf(DWORD code) const {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(),
                    [code](const DriverCall& call) { return call.code == code; }));
}

std::vector<PortWrite> FakeDevice::PortWrites() const {
  std::vector<PortWrite> writes;
  for (const DriverCall& call : calls) {
    // Leaves out failed writes, so the list shows just the bytes the card took.
    if (call.code == kIoctlWritePortByte && call.ok) {
      writes.push_back({call.port, call.value});
    }
  }
  return writes;
}

std::size_t FakeDevice::ReadsOfPort(DWORD port) const {
  return static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(), [port](const DriverCall& call) {
        // A read with input of another length has no decoded port to compare. Reads failed by a
        // fault are counted.
        return call.code == kIoctlReadPortByte && call.input.size() == 4 &&
               call.port == port;
      }));
}

}  // namespace kestrun
