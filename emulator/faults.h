// Faults that a card can be told to show, kept in its image until cleared, so
// that the loader's handling of a misbehaving card can be tried for real:
//
//   call        a control code fails from its Nth call on (counted from when
//               the fault was set), on that call only or on every call from
//               it, with a chosen error code; or, with `hang`, its Nth call
//               blocks until the process ends, so that a kill lands on an
//               exact call;
//   status      status bit 6 (cannot take a byte) or bit 7 (nothing waiting)
//               reads as set;
//   write-range WriteCardMemory fails when its run touches a range of words;
//   memmap      GetMemMapAddress fails.
//
// Nothing else changes under a fault: a failed call has no other effect.
//
// Thread rules: plain records and functions.
#ifndef KESTRUN_EMULATOR_FAULTS_H_
#define KESTRUN_EMULATOR_FAULTS_H_

#include <array>
#include <cstdint>

namespace kestrun {

constexpr int kCardFaultSlots = 16;
// A device attached to the system is not functioning (ERROR_GEN_FAILURE).
constexpr std::uint32_t kCardFaultDefaultError = 31;

enum class CardFaultKind : std::uint8_t {
  kNone = 0,
  kCall = 1,
  kStatus = 2,
  kWriteRange = 3,
  kMemMap = 4,
};

struct CardFault {
  CardFaultKind kind = CardFaultKind::kNone;
  // kCall: the control code, the call (counting from 1) from which it fails,
  // whether only that call fails, and the calls of that code seen so far.
  std::uint32_t code = 0;
  std::uint32_t fromCall = 1;
  bool once = false;
  std::uint32_t callsSeen = 0;
  // kCall: set once the fault has failed a call (or reached the hanging one).
  bool fired = false;
  // kCall: call fromCall blocks for ever instead of failing; no call fails.
  bool hang = false;
  // kStatus: the status bits held set (0x40, 0x80 or both).
  std::uint8_t statusBits = 0;
  // kWriteRange: the words [firstWord, firstWord + wordCount).
  std::uint32_t firstWord = 0;
  std::uint32_t wordCount = 0;
  // kCall, kWriteRange, kMemMap: the error code of the failed call.
  std::uint32_t error = kCardFaultDefaultError;
};

using CardFaultTable = std::array<CardFault, kCardFaultSlots>;

// The name used in listings: "call", "status", "write-range", "memmap".
const char* CardFaultKindName(CardFaultKind kind);

// Counts a call of `code` against every call fault and tells whether one of
// them fails it, with that fault's error code. Updates the counters.
bool CallFaultFires(CardFaultTable& faults, std::uint32_t code,
                    std::uint32_t* error);

// Whether the call just counted by CallFaultFires is one that a hanging
// call fault blocks.
bool CallFaultHangs(const CardFaultTable& faults, std::uint32_t code);

// The status bits held set by status faults.
std::uint8_t HeldStatusBits(const CardFaultTable& faults);

// Whether a write of `count` words at `address` touches a write-range fault,
// and that fault's error code.
bool WriteRangeFaultHits(const CardFaultTable& faults, std::uint64_t address,
                         std::uint64_t count, std::uint32_t* error);

// Whether GetMemMapAddress fails, and with which error code.
bool MemMapFaultSet(const CardFaultTable& faults, std::uint32_t* error);

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_FAULTS_H_
