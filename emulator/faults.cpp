/*
 * Works out what the slots of a fault table do to one driver operation. CallFaultFires is the only
 * function that changes the table: it counts calls, and CallFaultHangs reads that count, so it
 * must run afterwards for the same call. `error` is written only when the result is true.
 */
#include "emulator/faults.h"

namespace kestrun {

const char* CardFaultKindName(CardFaultKind kind) {
  switch (kind) {
    case CardFaultKind::kCall:
      return "call";
    case CardFaultKind::kStatus:
      return "status";
    case CardFaultKind::kWriteRange:
      return "write-range";
    case CardFaultKind::kMemMap:
      return "memmap";
    case CardFaultKind::kNone:
      break;
  }
  return "none";
}

// Counts the call in every matching slot, even after one has fired; the first that fires supplies
// the error. With fromCall 3, calls 1 and 2 pass and later ones fail, or just call 3 with `once`.
bool CallFaultFires(CardFaultTable& faults, std::uint32_t code,
                    std::uint32_t* error) {
  bool fires = false;
  for (CardFault& fault : faults) {
    if (fault.kind != CardFaultKind::kCall || fault.code != code) continue;
    // Stops at the maximum, since wrapping to 0 would fall below fromCall again.
    if (fault.callsSeen < UINT32_MAX) ++fault.callsSeen;
    if (fault.callsSeen < fault.fromCall) continue;
    if (fault.hang) {
      // A hang is marked as fired but returns no error.
      if (fault.callsSeen == fault.fromCall) fault.fired = true;
      continue;
    }
    if (fault.once && fault.callsSeen != fault.fromCall) continue;
    fault.fired = true;
    if (!fires) *error = fault.error;
    fires = true;
  }
  return fires;
}

bool CallFaultHangs(const CardFaultTable& faults, std::uint32_t code) {
  for (const CardFault& fault : faults) {
    if (fault.kind == CardFaultKind::kCall && fault.code == code &&
        fault.hang && fault.callsSeen == fault.fromCall) {
      return true;
    }
  }
  return false;
}

std::uint8_t HeldStatusBits(const CardFaultTable& faults) {
  // Slots combine: 0x40 in one and 0x80 in another give 0xC0.
  std::uint8_t bits = 0;
  for (const CardFault& fault : faults) {
    if (fault.kind == CardFaultKind::kStatus) bits |= fault.statusBits;
  }
  return bits;
}

bool WriteRangeFaultHits(const CardFaultTable& faults, std::uint64_t address,
                         std::uint64_t count, std::uint32_t* error) {
  if (count == 0) return false;
  for (const CardFault& fault : faults) {
    if (fault.kind != CardFaultKind::kWriteRange || fault.wordCount == 0)
      continue;
    // Widened to 64 bits so that the end cannot wrap. Both ranges exclude their end: a write
    // ending just before firstWord misses.
    std::uint64_t first = fault.firstWord;
    std::uint64_t end = first + fault.wordCount;
    if (address < end && first < address + count) {
      *error = fault.error;
      return true;
    }
  }
  return false;
}

bool MemMapFaultSet(const CardFaultTable& faults, std::uint32_t* error) {
  for (const CardFault& fault : faults) {
    if (fault.kind == CardFaultKind::kMemMap) {
      *error = fault.error;
      return true;
    }
  }
  return false;
}

}  // namespace kestrun
