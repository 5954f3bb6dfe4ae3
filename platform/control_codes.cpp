#include "platform/control_codes.h"

#include <cstring>

namespace kestrun {
namespace {

struct NamedCode {
  std::uint32_t code;
  const char* name;
};

// A code missing here is unknown to all three lookups below.
constexpr NamedCode kNamedCodes[] = {
    {kIoctlReadPortByte, "ReadPortByte"},
    {kIoctlWritePortByte, "WritePortByte"},
    {kIoctlReadCardMemory, "ReadCardMemory"},
    {kIoctlWriteCardMemory, "WriteCardMemory"},
    {kIoctlSetDriverMode, "SetDriverMode"},
    {kIoctlGetMemMapAddress, "GetMemMapAddress"},
};

}  // namespace

MemoryCallInput EncodeMemoryCall(const MemoryCall& call,
                                 std::uint32_t addressWidth) {
  MemoryCallInput input;
  if (addressWidth != 4 && addressWidth != 8) return input;
  if (addressWidth == 4 && call.hostAddress > 0xFFFFFFFFu) return input;
  // Fixed widths, as in the decoding below: every transfer is encoded here.
  auto put32 = [&input](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
      input.bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put32(0, call.page);
  put32(4, call.offset);
  put32(8, call.count);
  put32(12, static_cast<std::uint32_t>(call.hostAddress));
  if (addressWidth == 8)
    put32(16, static_cast<std::uint32_t>(call.hostAddress >> 32));
  input.size = MemoryInputSize(addressWidth);
  return input;
}

bool DecodeMemoryCall(const void* input, std::uint32_t size,
                      std::uint32_t addressWidth, MemoryCall* call) {
  if (input == nullptr || (addressWidth != 4 && addressWidth != 8) ||
      size != MemoryInputSize(addressWidth))
    return false;
  const auto* bytes = static_cast<const std::uint8_t*>(input);
  // Fixed widths, so that each number is a few loads and shifts: every
  // card memory transfer is decoded here.
  auto number32 = [bytes](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) |
           static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  };
  call->page = number32(0);
  call->offset = number32(4);
  call->count = number32(8);
  call->hostAddress = number32(12);
  if (addressWidth == 8)
    call->hostAddress |= std::uint64_t{number32(16)} << 32;
  return true;
}

bool IsKnownControlCode(std::uint32_t code) {
  for (const NamedCode& named : kNamedCodes) {
    if (named.code == code) return true;
  }
  return false;
}

const char* ControlCodeName(std::uint32_t code) {
  for (const NamedCode& named : kNamedCodes) {
    if (named.code == code) return named.name;
  }
  return "Unknown";
}

bool ControlCodeFromName(const char* name, std::uint32_t* code) {
  // The name must not be null, since strcmp reads it.
  for (const NamedCode& named : kNamedCodes) {
    if (std::strcmp(named.name, name) == 0) {
      *code = named.code;
      return true;
    }
  }
  return false;
}

}  // namespace kestrun
