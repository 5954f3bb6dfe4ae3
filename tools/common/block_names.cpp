/*
 * Turns a block type word into text by matching the whole word first and then only its low byte,
 * with slot and piece taken from the high byte.
 */
#include "tools/common/block_names.h"

#include "bank/card_tables.h"

namespace kestrun::tools {

std::string BlockTypeName(std::uint16_t type) {
  switch (type) {
    case kMemorySize:
      return "MemorySize";
    case kFree:
      return "Free";
    case kRomBlock:
      return "ROM sound set";
    case kControlArea:
      return "ControlArea";
    case kMidiMapping:
      return "MidiMapping";
    case kMidiReserve:
      return "MidiReserve";
    case kEndOfTable:
      return "EndOfTable";
    default:
      break;
  }
  const unsigned high = type >> 8;
  // Type 0x3211 has high byte 0x32, so it prints as slot 2, piece 3.
  switch (type & 0xFF) {
    case kParameterKind:
      return "parameter page, slot " + std::to_string(high);
    case kSampleKind:
      return "sample piece, slot " + std::to_string(high & 0x0F) + ", piece " +
             std::to_string(high >> 4);
    default:
      return "occupied";
  }
}

}  // namespace kestrun::tools
