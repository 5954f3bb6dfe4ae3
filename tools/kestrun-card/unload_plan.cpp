#include "tools/kestrun-card/unload_plan.h"

#include "bank/memory_table.h"

namespace kestrun::card_tool {
namespace {

bool IsBankBlock(std::uint16_t type) {
  const std::uint8_t low = type & 0xFF;
  return low == kParameterKind || low == kSampleKind;
}

// Whether the block of entry `i` goes.
bool Removed(const MemoryMappingTable& table, int i, CardAddress memMapAdd,
             bool force) {
  const std::uint16_t type = table.type(i);
  if (force) {
    if (type == kFree || type == kRomBlock) return false;
    return !(type == kControlArea && table.address(i) == memMapAdd);
  }
  return IsBankBlock(type) || type == kMidiMapping || type == kMidiReserve;
}

}  // namespace

UnloadPlan PlanUnload(const MemoryMappingTable& table,
                      const SoundBankDefinition& banks, CardAddress memMapAdd,
                      bool force) {
  UnloadPlan plan;
  plan.table = table;
  for (std::uint16_t word : banks.words) plan.slotsChange |= word != 0;
  for (int slot = 0; slot < kBankSlots; ++slot)
    plan.usedSlots += banks.prioFirst(slot) != 0 ? 1 : 0;

  MemoryMappingTable& t = plan.table;
  if (FindEndMarker(t) < 1) {
    plan.problem = "the memory mapping table has no end marker";
    return plan;
  }
  bool controlArea = false;
  for (int i = 1; i < FindEndMarker(t); ++i)
    controlArea |= t.type(i) == kControlArea && t.address(i) == memMapAdd;
  if (!controlArea) {
    plan.problem = "no control area block at MemMapAdd in the table";
    return plan;
  }

  for (int i = 1; i < FindEndMarker(t);) {
    if (!Removed(t, i, memMapAdd, force)) {
      ++i;
      continue;
    }
    ++plan.removedBlocks;
    int freed = i;
    if (i > 1 && t.type(i - 1) == kFree) {
      RemoveEntry(t, i);  // the free block before reaches over it
      freed = i - 1;
    } else {
      t.setType(i, kFree);
    }
    // A free block after it joins it. Entry 0 never comes next, and the
    // end marker is not free, so this stays inside the used entries.
    if (freed + 1 < kTableEntries && t.type(freed + 1) == kFree)
      RemoveEntry(t, freed + 1);
    i = freed + 1;
  }
  // Entries past the end marker are never read as blocks; a fresh card has
  // them zero, and so does the table after an unload.
  for (int w = 3 * (FindEndMarker(t) + 1); w < kTableWords; ++w) t.words[w] = 0;
  return plan;
}

}  // namespace kestrun::card_tool
