/*
 * Packs and unpacks a memory call's input with shifts on values, so the bytes come out alike on
 * any host byte order, and translates control codes to names and back. Encoding and decoding are
 * inverses for widths 4 and 8 and agree on the length through MemoryInputSize. The lookups share
 * one constant table and keep no state.
 */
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
  // A refused call returns with size still 0, which callers must check before sending the buffer.
  if (addressWidth != 4 && addressWidth != 8) return input;
  if (addressWidth == 4 && call.hostAddress > 0xFFFFFFFFu) return input;
  const std::uint32_t fields[] = {call.page, call.offset, call.count};
  std::size_t at = 0;
  for (std::uint32_t field : fields) {
    for (int i = 0; i < 4; ++i)
      input.bytes[at++] = static_cast<std::uint8_t>(field >> (8 * i));
  }
  // The shift works on the 64-bit address, so shifts up to 56 are defined even where pointers have
  // 32 bits.
  for (std::uint32_t i = 0; i < addressWidth; ++i)
    input.bytes[at++] = static_cast<std::uint8_t>(call.hostAddress >> (8 * i));
  input.size = MemoryInputSize(addressWidth);
  return input;
}

bool DecodeMemoryCall(const void* input, std::uint32_t size,
                      std::uint32_t addressWidth, MemoryCall* call) {
  if (input == nullptr || (addressWidth != 4 && addressWidth != 8) ||
      size != MemoryInputSize(addressWidth))
    return false;
  const auto* bytes = static_cast<const std::uint8_t*>(input);
  auto number = [bytes](std::size_t at, std::uint32_t width) {
    std::uint64_t value = 0;
    // Starts at the most significant byte: 34 12 00 00 gives 0x1234.
    for (std::uint32_t i = width; i > 0; --i)
      value = (value << 8) | bytes[at + i - 1];
    return value;
  };
  call->page = static_cast<std::uint32_t>(number(0, 4));
  call->offset = static_cast<std::uint32_t>(number(4, 4));
  call->count = static_cast<std::uint32_t>(number(8, 4));
  call->hostAddress = number(12, addressWidth);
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
