// What `kestrun-card unload` writes: the card's control tables as a load
// finds a card that never held a user bank. Every block of every user bank
// (sample pieces, parameter pages), the MIDI mapping table's block and the
// reserve after it become free space; with `force`, every block but the ROM
// sound set (type 0x0002), the control area at MemMapAdd and free space does,
// which is the way back from a card that a load left half written. The ROM
// block and the control area keep their places.
//
// A freed block merges as the loader's own table edits merge freed space
// (bank/memory_table.h RemoveEntry): into a free block just before it, and
// a free block just after it into it. The entries after the end marker are
// cleared, as the factory table has them; the eight bank slot records are
// cleared. Nothing here talks to the card.
//
// Thread rules: plain functions over caller-owned copies.
#ifndef KESTRUN_TOOLS_KESTRUN_CARD_UNLOAD_PLAN_H_
#define KESTRUN_TOOLS_KESTRUN_CARD_UNLOAD_PLAN_H_

#include <string>

#include "bank/card_tables.h"

namespace kestrun::card_tool {

struct UnloadPlan {
  MemoryMappingTable table;   // the table to write back
  SoundBankDefinition banks;  // all eight records empty
  int removedBlocks = 0;      // table entries that were freed
  int usedSlots = 0;          // slot records that marked a bank
  bool slotsChange = false;   // a slot record held anything
  // Why the table cannot be edited (no end marker, no control area entry at
  // MemMapAdd); empty when the plan is good.
  std::string problem;

  bool NothingToUnload() const { return removedBlocks == 0 && !slotsChange; }
};

UnloadPlan PlanUnload(const MemoryMappingTable& table,
                      const SoundBankDefinition& banks, CardAddress memMapAdd,
                      bool force);

}  // namespace kestrun::card_tool

#endif  // KESTRUN_TOOLS_KESTRUN_CARD_UNLOAD_PLAN_H_
