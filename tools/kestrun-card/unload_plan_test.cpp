/*
 * Checks PlanUnload on small hand-built tables, without a card. TableOf wraps a list of blocks in
 * the size entry and the end marker, and OneBankInSlot fills one slot record. The tests cover how
 * freed blocks merge, how slot records are counted and emptied, and the two problems that stop a
 * plan. Tables are compared word for word, so a stale entry past the end marker fails a test too.
 */
#include "tools/kestrun-card/unload_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrun::card_tool {
namespace {

using Blocks = std::vector<std::pair<std::uint16_t, CardAddress>>;

constexpr CardAddress kMemory = 0x400000;
constexpr CardAddress kMemMapAdd = 0x200000;

// Entry 0 the memory size, `blocks`, the end marker holding the memory size.
MemoryMappingTable TableOf(const Blocks& blocks) {
  // Entries after the end marker are left as constructed; the word comparisons rely on them being
  // zero, as PlanUnload clears that part.
  MemoryMappingTable table;
  table.setType(0, kMemorySize);
  table.setAddress(0, kMemory);
  int i = 1;
  for (const auto& [type, address] : blocks) {
    table.setType(i, type);
    table.setAddress(i, address);
    ++i;
  }
  table.setType(i, kEndOfTable);
  table.setAddress(i, kMemory);
  return table;
}

SoundBankDefinition OneBankInSlot(int slot) {
  SoundBankDefinition banks;
  // The first value must not be zero: PlanUnload counts a slot as used by prioFirst alone.
  banks.setRecord(slot, 0x12345678, 0x9ABC, 7);
  return banks;
}

TEST(UnloadPlanTest, FreedBlocksMergeWithTheFreeSpaceAroundThem) {
  struct Case {
    const char* name;
    bool force;
    Blocks before;
    Blocks after;
    int removed;
  };
  // `removed` counts the blocks that were freed, not the entries that vanish. In the first case
  // the MIDI table, its reserve, 0x0011 and 0x0010 make 4, while the three free blocks that join
  // them are not counted. In the forced case the control area at 0x100000 goes because it is not
  // at kMemMapAdd, and it merges with 0x0007 and the free block at 0x110000 into one.
  const std::vector<Case> cases = {
      {"a load in place onto the factory table",
       false,
       {{kRomBlock, 0},
        {kControlArea, kMemMapAdd},
        {kMidiMapping, 0x2000E8},
        {kMidiReserve, 0x200300},
        {kFree, 0x200500},
        {0x0011, 0x240000},
        {kFree, 0x280000},
        {0x0010, 0x300000},
        {kFree, 0x310000}},
       {{kRomBlock, 0}, {kControlArea, kMemMapAdd}, {kFree, 0x2000E8}},
       4},
      {"a block after an occupied one, free space after it",
       false,
       {{kRomBlock, 0},
        {0x0111, 0x100000},
        {kFree, 0x140000},
        {kControlArea, kMemMapAdd},
        {kFree, 0x2000E8}},
       {{kRomBlock, 0},
        {kFree, 0x100000},
        {kControlArea, kMemMapAdd},
        {kFree, 0x2000E8}},
       1},
      {"a block between two occupied ones, and one at the end of memory",
       false,
       {{kRomBlock, 0},
        {0x0310, 0x100000},
        {kRomBlock, 0x110000},
        {kControlArea, kMemMapAdd},
        {kFree, 0x2000E8},
        {0x0311, 0x3C0000}},
       {{kRomBlock, 0},
        {kFree, 0x100000},
        {kRomBlock, 0x110000},
        {kControlArea, kMemMapAdd},
        {kFree, 0x2000E8}},
       2},
      {"other occupied blocks and a stray control area stay without force",
       false,
       {{kRomBlock, 0},
        {kControlArea, 0x100000},
        {0x0007, 0x1000E8},
        {kFree, 0x110000},
        {kControlArea, kMemMapAdd},
        {kFree, 0x2000E8}},
       {{kRomBlock, 0},
        {kControlArea, 0x100000},
        {0x0007, 0x1000E8},
        {kFree, 0x110000},
        {kControlArea, kMemMapAdd},
        {kFree, 0x2000E8}},
       0},
      {"with force, all but the ROM, the control area and free space go",
       true,
       {{kRomBlock, 0},
        {kControlArea, 0x100000},
        {0x0007, 0x1000E8},
        {kFree, 0x110000},
        {kControlArea, kMemMapAdd},
        {0x0004, 0x2000E8},
        {0x0012, 0x200300},
        {kFree, 0x200400}},
       {{kRomBlock, 0},
        {kFree, 0x100000},
        {kControlArea, kMemMapAdd},
        {kFree, 0x2000E8}},
       4},
  };
  for (const Case& c : cases) {
    // Names the failing case in the test output, since all cases share the same checks.
    SCOPED_TRACE(c.name);
    const UnloadPlan plan =
        PlanUnload(TableOf(c.before), OneBankInSlot(2), kMemMapAdd, c.force);
    EXPECT_EQ(plan.problem, "");
    EXPECT_EQ(plan.removedBlocks, c.removed);
    // Word for word: the entries after the end marker are zero, and the end
    // marker still holds the memory size.
    EXPECT_EQ(plan.table.words, TableOf(c.after).words);
  }
}

TEST(UnloadPlanTest, SlotsAreAllEmptiedAndCounted) {
  SoundBankDefinition banks = OneBankInSlot(0);
  banks.setRecord(5, 1, 0, 0);
  banks.setRecord(6, 0, 3, 0);  // not a bank, but not empty either
  const Blocks blocks = {
      {kRomBlock, 0}, {kControlArea, kMemMapAdd}, {kFree, 0x2000E8}};
  UnloadPlan plan = PlanUnload(TableOf(blocks), banks, kMemMapAdd, false);
  // Slots 0 and 5 have a first value that is not zero; slot 6 has zero there, so it adds to
  // slotsChange but not to this count.
  EXPECT_EQ(plan.usedSlots, 2);
  EXPECT_TRUE(plan.slotsChange);
  EXPECT_FALSE(plan.NothingToUnload());
  // The plan's records start empty and are not copied from the input, so even slot 6 comes out
  // cleared.
  EXPECT_EQ(plan.banks.words, SoundBankDefinition{}.words);

  // Even with force, a table of just the ROM block, the control area at kMemMapAdd and free space
  // loses nothing, and with empty slots the plan has no work and leaves the table as it was.
  plan = PlanUnload(TableOf(blocks), SoundBankDefinition{}, kMemMapAdd, true);
  EXPECT_TRUE(plan.NothingToUnload());
  EXPECT_EQ(plan.table.words, TableOf(blocks).words);
}

TEST(UnloadPlanTest, TablesThatCannotBeEditedAreNamed) {
  MemoryMappingTable noEnd =
      TableOf({{kRomBlock, 0}, {kControlArea, kMemMapAdd}});
  // Retyping the marker as free leaves no end marker in any entry, so the search for it fails
  // across the whole table.
  for (int i = 0; i < kTableEntries; ++i)
    if (noEnd.type(i) == kEndOfTable) noEnd.setType(i, kFree);
  EXPECT_EQ(PlanUnload(noEnd, {}, kMemMapAdd, true).problem,
            "the memory mapping table has no end marker");

  // A control area exists, but at 0x100000 instead of kMemMapAdd. The 0x0010 block would go under
  // force, so a count of 0 shows that the check comes before any edit.
  const MemoryMappingTable elsewhere =
      TableOf({{kRomBlock, 0}, {kControlArea, 0x100000}, {0x0010, 0x1000E8}});
  const UnloadPlan plan = PlanUnload(elsewhere, {}, kMemMapAdd, true);
  EXPECT_EQ(plan.problem, "no control area block at MemMapAdd in the table");
  EXPECT_EQ(plan.removedBlocks, 0);
}

}  // namespace
}  // namespace kestrun::card_tool
