#include "emulator/card_driver.h"

#include <cerrno>
#include <cstring>

#include "emulator/little_endian.h"
#include "platform/control_codes.h"
#include "platform/file.h"
#include "platform/win32_types.h"

namespace kestrun {
namespace {

// The arguments of one call as read from its input buffer.
struct Arguments {
  bool decoded = false;
  std::uint32_t first = 0;   // port, page or mode
  std::uint32_t second = 0;  // byte written or word offset
  std::uint32_t count = 0;   // words
  std::uint64_t host = 0;    // host address
};

// The host address width of a call's input of `size` bytes, for a call
// whose input is `fixed` bytes plus the address. A caller in this process
// has this program's width. A caller in another process (the stand-in
// kernel driver relays 32-bit and 64-bit programs alike) has the width its
// input has room for, 4 or 8 bytes, as a 64-bit Windows driver serves
// 32-bit callers too; any other size is refused as ever.
std::uint32_t AddressWidth(std::uint32_t size, std::uint32_t fixed,
                           bool anyWidth) {
  if (anyWidth && (size == fixed + 4 || size == fixed + 8)) return size - fixed;
  return kHostAddressSize;
}

Arguments Decode(std::uint32_t code, const unsigned char* in,
                 std::uint32_t size, bool anyWidth) {
  Arguments args;
  if (in == nullptr) return args;
  switch (code) {
    case kIoctlReadPortByte:
    case kIoctlSetDriverMode:
      if (size != kPortInputSize) return args;
      args.first = GetLe32(in);
      break;
    case kIoctlWritePortByte:
      if (size != kWritePortInputSize) return args;
      args.first = GetLe32(in);
      args.second = in[4];
      break;
    case kIoctlReadCardMemory:
    case kIoctlWriteCardMemory: {
      MemoryCall call;
      if (!DecodeMemoryCall(in, size,
                            AddressWidth(size, MemoryInputSize(0), anyWidth),
                            &call))
        return args;
      args.first = call.page;
      args.second = call.offset;
      args.count = call.count;
      args.host = call.hostAddress;
      break;
    }
    case kIoctlGetMemMapAddress: {
      const std::uint32_t width = AddressWidth(size, 0, anyWidth);
      if (size != width) return args;
      args.host = GetLeN(in, width);
      break;
    }
    default:
      return args;
  }
  args.decoded = true;
  return args;
}

// The host memory that the caller named in its input buffer. The driver runs
// in the caller's process, so the address is used as it stands.
void* HostPointer(std::uint64_t address) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

// Words in one page of card memory; one transfer stays inside one page.
constexpr std::uint32_t kPageWords = 0x10000;

// ERROR_GEN_FAILURE: the device did not do what it was asked.
constexpr std::uint32_t kErrorGenFailure = 31;

// The Win32 error of a card memory transfer that the image file refused.
// A full disk can only arise on an image whose blocks were not reserved
// when it was made (a file system without fallocate, a sparse copy).
std::uint32_t TransferError(int fileError) {
  if (IsNoRoomError(fileError))
    return ERROR_NOT_ENOUGH_MEMORY;
  return kErrorGenFailure;
}

DriverReply Fail(std::uint32_t error) { return DriverReply{false, error, 0}; }
DriverReply Done(std::uint32_t bytes = 0) {
  return DriverReply{true, 0, bytes};
}

// The card word address of a transfer, when the transfer stays inside one
// page, moves at most 0x8000 words and stays inside card memory.
bool TransferAddress(const CardImage& card, const Arguments& args,
                     std::uint32_t* address) {
  if (args.count > kMaxTransferWords) return false;
  if (args.first >= kPageWords || args.second >= kPageWords) return false;
  if (args.second + args.count > kPageWords) return false;
  *address = (args.first << 16) | args.second;
  if (!card.Contains(*address, args.count)) return false;
  return args.count == 0 || args.host != 0;
}

}  // namespace

DriverReply CardDriver::Call(std::uint32_t code, const void* input,
                             std::uint32_t inputSize, void* output,
                             std::uint32_t outputSize) {
  const Arguments args =
      Decode(code, static_cast<const unsigned char*>(input), inputSize,
             caller_ != nullptr);
  CardTraceRecord record;
  record.code = code;
  record.inputSize = inputSize;
  record.decoded = args.decoded;
  if (args.decoded) {
    record.arg0 = args.first;
    if (code == kIoctlWritePortByte || code == kIoctlReadCardMemory ||
        code == kIoctlWriteCardMemory)
      record.arg1 = args.second;
    record.arg2 = args.count;
  }

  card_.TakeAccessFailure();  // what an access outside a call found
  const bool anyFaults = card_.hasFaults();
  CardFaultTable faults;
  if (anyFaults) faults = card_.faults();

  DriverReply reply;
  std::uint32_t faultError = 0;
  if (card_.TakeAccessFailure()) {
    // The header is gone from an image cut short: nothing can be done.
    reply = Fail(kErrorGenFailure);
  } else if (anyFaults && CallFaultFires(faults, code, &faultError)) {
    reply = Fail(faultError);
  } else if (!IsKnownControlCode(code)) {
    reply = Fail(ERROR_INVALID_FUNCTION);
  } else if (!args.decoded) {
    reply = Fail(ERROR_INVALID_PARAMETER);
  } else {
    switch (code) {
      case kIoctlReadPortByte: {
        if (args.first > 1 || output == nullptr || outputSize < 1) {
          reply = Fail(ERROR_INVALID_PARAMETER);
          break;
        }
        MpuState mpu = card_.mpu();
        std::uint8_t value =
            args.first == 1
                ? MpuStatus(mpu, anyFaults ? HeldStatusBits(faults) : 0)
                : MpuReadData(mpu);
        card_.setMpu(mpu);
        *static_cast<unsigned char*>(output) = value;
        record.arg1 = value;
        reply = Done(1);
        break;
      }
      case kIoctlWritePortByte: {
        if (args.first > 1) {
          reply = Fail(ERROR_INVALID_PARAMETER);
          break;
        }
        MpuState mpu = card_.mpu();
        auto value = static_cast<std::uint8_t>(args.second);
        std::uint32_t moved = 0;
        if (args.first == 1) {
          MpuWriteCommand(mpu, value);
        } else if (MpuWriteData(mpu, value, &moved)) {
          card_.setMemMapAdd(moved);
        }
        card_.setMpu(mpu);
        reply = Done();
        break;
      }
      case kIoctlReadCardMemory:
      case kIoctlWriteCardMemory: {
        std::uint32_t address = 0;
        std::uint32_t rangeError = 0;
        if (!TransferAddress(card_, args, &address)) {
          reply = Fail(ERROR_INVALID_PARAMETER);
        } else if (code == kIoctlReadCardMemory) {
          reply = ReadWords(address, args.count, args.host);
        } else if (anyFaults && WriteRangeFaultHits(faults, address, args.count,
                                                    &rangeError)) {
          reply = Fail(rangeError);
        } else {
          reply = WriteWords(address, args.count, args.host);
        }
        break;
      }
      case kIoctlSetDriverMode:
        card_.setDriverMode(args.first);
        reply = Done();
        break;
      case kIoctlGetMemMapAddress: {
        std::uint32_t memMapError = 0;
        if (args.host == 0) {
          reply = Fail(ERROR_INVALID_PARAMETER);
        } else if (anyFaults && MemMapFaultSet(faults, &memMapError)) {
          reply = Fail(memMapError);
        } else {
          std::uint32_t value = card_.memMapAdd();
          if (ReportValue(args.host, value)) {
            record.arg1 = value;
            reply = Done();
          } else {
            reply = Fail(kErrorNoAccess);
          }
        }
        break;
      }
    }
  }

  if (anyFaults) card_.setFaults(faults);
  // An image cut short under the open card: the state the call read or
  // wrote through the mapping was not there, so the call did not happen.
  if (card_.TakeAccessFailure()) reply = Fail(kErrorGenFailure);
  record.ok = reply.ok;
  record.error = reply.ok ? 0 : reply.error;
  card_.RecordCall(record);
  // The record itself may have found the image cut short.
  if (card_.TakeAccessFailure() && reply.ok) reply = Fail(kErrorGenFailure);
  return reply;
}

DriverReply CardDriver::ReadWords(std::uint32_t address, std::uint32_t count,
                                  std::uint64_t host) {
  if (count == 0) return Done();
  if (caller_ == nullptr) {
    int failed = card_.ReadWords(address, count, HostPointer(host));
    return failed == 0 ? Done() : Fail(TransferError(failed));
  }
  // The caller gets the same words as one in this process would, the zero
  // words of a failed read included.
  staging_.resize(count);
  int failed = card_.ReadWords(address, count, staging_.data());
  if (!caller_->Write(host, staging_.data(), count * sizeof(std::uint16_t)))
    return Fail(kErrorNoAccess);
  return failed == 0 ? Done() : Fail(TransferError(failed));
}

DriverReply CardDriver::WriteWords(std::uint32_t address, std::uint32_t count,
                                   std::uint64_t host) {
  if (count == 0) return Done();
  const void* words = HostPointer(host);
  if (caller_ != nullptr) {
    staging_.resize(count);
    if (!caller_->Read(host, staging_.data(), count * sizeof(std::uint16_t)))
      return Fail(kErrorNoAccess);
    words = staging_.data();
  }
  int failed = card_.WriteWords(address, count, words);
  return failed == 0 ? Done() : Fail(TransferError(failed));
}

bool CardDriver::ReportValue(std::uint64_t host, std::uint32_t value) {
  if (caller_ != nullptr) return caller_->Write(host, &value, sizeof value);
  std::memcpy(HostPointer(host), &value, sizeof value);
  return true;
}

}  // namespace kestrun
