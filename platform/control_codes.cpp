#include "platform/control_codes.h"

#include <cstring>

namespace kestrun {
namespace {

struct NamedCode {
  std::uint32_t code;
  const char* name;
};

constexpr NamedCode kNamedCodes[] = {
    {kIoctlReadPortByte, "ReadPortByte"},
    {kIoctlWritePortByte, "WritePortByte"},
    {kIoctlReadCardMemory, "ReadCardMemory"},
    {kIoctlWriteCardMemory, "WriteCardMemory"},
    {kIoctlSetDriverMode, "SetDriverMode"},
    {kIoctlGetMemMapAddress, "GetMemMapAddress"},
};

}  // namespace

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
  for (const NamedCode& named : kNamedCodes) {
    if (std::strcmp(named.name, name) == 0) {
      *code = named.code;
      return true;
    }
  }
  return false;
}

}  // namespace kestrun
