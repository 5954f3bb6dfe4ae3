// One recorded driver call. The card keeps the last kCardTraceCapacity calls in
// its image, so that a run of the loader can be looked at afterwards.
//
// Arguments by call (fields not named are 0):
//   ReadPortByte, WritePortByte   arg0 port, arg1 the byte read or written
//   ReadCardMemory, WriteCardMemory  arg0 page, arg1 offset, arg2 count
//   SetDriverMode                 arg0 mode
//   GetMemMapAddress              arg1 the address reported
// When the input buffer did not have its call's size, `decoded` is false and
// the arguments are 0.
//
// Thread rules: a plain record.
#ifndef KESTRUN_EMULATOR_TRACE_H_
#define KESTRUN_EMULATOR_TRACE_H_

#include <cstdint>

namespace kestrun {

constexpr std::uint32_t kCardTraceCapacity = 65536;

struct CardTraceRecord {
  std::uint32_t code = 0;
  std::uint32_t inputSize = 0;
  std::uint32_t arg0 = 0;
  std::uint32_t arg1 = 0;
  std::uint32_t arg2 = 0;
  std::uint32_t error = 0;  // 0 when the call succeeded
  bool ok = false;
  bool decoded = false;
};

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_TRACE_H_
