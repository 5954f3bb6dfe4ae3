/*
 * Turns a block type into text in two steps: the whole value is matched first, then its low byte
 * alone.
 */
#include "tools/kestrun-card/block_names.h"

namespace kestrun::card_tool {

std::string BlockTypeName(std::uint16_t type) {
  switch (type) {
    case 0x0000:
      return "MemorySize";
    case 0x0001:
      return "Free";
    case 0x0002:
      return "ROM sound set";
    case 0x0003:
      return "ControlArea";
    case 0x0004:
      return "MidiMapping";
    case 0x0005:
      return "MidiReserve";
    case 0xFFFF:
      return "EndOfTable";
    default:
      break;
  }
  // For 0x2311 the low byte 0x11 picks the sample piece, and the high byte 0x23 gives slot 3,
  // piece 2.
  const unsigned high = type >> 8;
  switch (type & 0xFF) {
    case 0x10:
      return "parameter page, slot " + std::to_string(high);
    case 0x11:
      return "sample piece, slot " + std::to_string(high & 0x0F) + ", piece " +
             std::to_string(high >> 4);
    default:
      return "occupied";
  }
}

}  // namespace kestrun::card_tool
