// Names of the memory mapping table's block types, as both tools print them
// (`kestrun-card show` and `map`, `kestrun-bank plan`).
//
// Thread rules: a pure function.
#ifndef KESTRUN_TOOLS_COMMON_BLOCK_NAMES_H_
#define KESTRUN_TOOLS_COMMON_BLOCK_NAMES_H_

#include <cstdint>
#include <string>

namespace kestrun::tools {

// "MemorySize", "Free", "ROM sound set", "ControlArea", "MidiMapping",
// "MidiReserve", "EndOfTable"; a bank's blocks by their low byte: 0x10
// "parameter page, slot S" (S the high byte), 0x11 "sample piece, slot S,
// piece P" (the high byte holds piece x 16 + slot, so P is the piece index
// modulo 16); any other type "occupied".
std::string BlockTypeName(std::uint16_t type);

}  // namespace kestrun::tools

#endif  // KESTRUN_TOOLS_COMMON_BLOCK_NAMES_H_
