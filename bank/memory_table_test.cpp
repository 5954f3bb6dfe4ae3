/*
 * Checks the table operations by building a small memory map, running one operation and comparing
 * the resulting entries and the reported messages with expected ones. MakeTable turns a list of
 * entries and an end marker address into a table, and EntriesOf gives the used entries back with
 * the marker last. The larger operations are driven by case tables, in which an empty expected
 * list means that the table must stay word for word as it was. Separate tests fill the table up to
 * its 64 entries to reach the failures that depend on the marker's position.
 */
#include "bank/memory_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bank/test_bank_builder.h"
#include "platform/recording_reporter.h"

namespace kestrun {
namespace {

using fixtures::EntriesOf;
using fixtures::MakeTable;
using fixtures::TableEntry;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The messages are spelled out as literals, so a change of wording in the operations makes these
// tests fail.
const char kTableFull[] =
    "No more available bloc in memory blck table. Can't add new bloc.";
const char kNoRoom[] =
    "Can't find a new space large enough for memory mapping Table";
const char kCantInsert[] = "Can't insert midi map block";
const char kBug[] = "BUG! The block in which we have added doesn't match!";
const char kNoEnd[] = "End of memory mapping Table (0xFFFF) not found";

// Serves as the plain occupied block: the operations treat a type as available when it is kFree,
// so for most cases another type would do as well.
constexpr std::uint16_t kRom = kRomBlock;
constexpr std::uint16_t kEnd = kEndOfTable;

// Entry 0 (memory size) and `count` - 1 occupied blocks, 0x1000 words apart;
// `count` entries in use before the end marker.
std::vector<TableEntry> OccupiedEntries(int count) {
  std::vector<TableEntry> entries = {{kMemorySize, 0x400000}};
  for (int i = 1; i < count; ++i) {
    // Type and address both follow from the index, so an entry that lands in the wrong place shows
    // up in a comparison. A count of 62 gives blocks from 0x1000 to 0x3D000 and leaves entry 62
    // for the marker.
    entries.push_back({static_cast<std::uint16_t>(0x100 + i),
                       static_cast<CardAddress>(i) * 0x1000});
  }
  return entries;
}

// --- InsertEntry ------------------------------------------------------------

TEST(InsertEntryTest, EndMarkerAtSixtyTwoMovesToSixtyThree) {
  // Marker index 62 is the highest from which an insertion can still succeed; one more entry and
  // the table is full.
  MemoryMappingTable table = MakeTable(OccupiedEntries(62), 0x400000);
  ASSERT_EQ(FindEndMarker(table), 62);
  RecordingErrorReporter errors;
  ASSERT_TRUE(InsertEntry(table, 5, 0x0311, 0x4800, errors));
  EXPECT_THAT(errors.messages, IsEmpty());

  std::vector<TableEntry> expected = OccupiedEntries(62);
  // Address 0x4800 falls between entry 4 at 0x4000 and the old entry 5 at 0x5000, so the expected
  // list stays in address order.
  expected.insert(expected.begin() + 5, TableEntry{0x0311, 0x4800});
  expected.push_back({kEnd, 0x400000});  // the end marker's field moves along
  EXPECT_THAT(EntriesOf(table), ElementsAreArray(expected));
  EXPECT_EQ(FindEndMarker(table), 63);
}

TEST(InsertEntryTest, InsertsRightBeforeTheEndMarker) {
  MemoryMappingTable table =
      MakeTable({{kMemorySize, 0x100000}, {kRom, 0}}, 0x100000);
  RecordingErrorReporter errors;
  // Index 2 is the marker's own index, the highest that is accepted. The marker moves up to 3 with
  // its address field unchanged.
  ASSERT_TRUE(InsertEntry(table, 2, kFree, 0x8000, errors));
  EXPECT_THAT(EntriesOf(table),
              ElementsAre(TableEntry{kMemorySize, 0x100000},
                          TableEntry{kRom, 0}, TableEntry{kFree, 0x8000},
                          TableEntry{kEnd, 0x100000}));
}

TEST(InsertEntryTest, RefusesWithoutRoomAndLeavesTableUnchanged) {
  struct Case {
    const char* name;
    MemoryMappingTable table;
    int index;
    const char* message;  // null: the text is checked elsewhere
  };
  // 63 entries put the marker at 63, where it can't move up, and 64 entries leave no place for a
  // marker. With 10 entries the marker is at 10, so index 11 is the first one refused at the upper
  // end and 0 the first at the lower end.
  std::vector<Case> cases = {
      {"EndMarkerAtSixtyThree", MakeTable(OccupiedEntries(63)), 5, kTableFull},
      {"NoEndMarker", MakeTable(OccupiedEntries(64)), 5, kTableFull},
      {"IndexPastEndMarker", MakeTable(OccupiedEntries(10)), 11, nullptr},
      {"IndexOfMemorySize", MakeTable(OccupiedEntries(10)), 0, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryMappingTable before = c.table;
    RecordingErrorReporter errors;
    EXPECT_FALSE(InsertEntry(c.table, c.index, 0x0311, 0x4800, errors));
    EXPECT_EQ(c.table.words, before.words);
    // Exactly one message is expected, since InsertEntry checks the marker before the index and
    // returns at the first failure.
    ASSERT_EQ(errors.messages.size(), 1u);
    if (c.message) {
      EXPECT_EQ(errors.messages[0], c.message);
    }
  }
}

// --- RemoveEntry ------------------------------------------------------------

TEST(RemoveEntryTest, MovesLaterEntriesAndEndMarkerDown) {
  MemoryMappingTable table = MakeTable(OccupiedEntries(40), 0x400000);
  // Words after the end marker are no blocks and must stay as they are.
  for (int i = 41; i < 45; ++i) {
    table.setType(i, 0xABCD);
    table.setAddress(i, 0x12345678);
  }
  const MemoryMappingTable before = table;
  RemoveEntry(table, 10);

  std::vector<TableEntry> expected = OccupiedEntries(40);
  expected.erase(expected.begin() + 10);
  expected.push_back({kEnd, 0x400000});
  EXPECT_THAT(EntriesOf(table), ElementsAreArray(expected));
  EXPECT_EQ(FindEndMarker(table), 39);
  // Starts at 41 because entry 40 is left out on purpose: the marker is copied down to 39, and its
  // old place isn't cleared.
  for (int i = 41; i < kTableEntries; ++i) {
    EXPECT_EQ(table.type(i), before.type(i)) << i;
    EXPECT_EQ(table.address(i), before.address(i)) << i;
  }
}

TEST(RemoveEntryTest, IndexOutsideUsedPartChangesNothing) {
  // Nine entries put the marker at 9. The indexes are one below the table, the marker itself, the
  // entry behind it, the last entry, and one past the table.
  for (int index : {-1, 9, 10, 63, 64}) {
    SCOPED_TRACE(index);
    MemoryMappingTable table = MakeTable(OccupiedEntries(9), 0x400000);
    const MemoryMappingTable before = table;
    RemoveEntry(table, index);
    EXPECT_EQ(table.words, before.words);
  }
}

TEST(RemoveEntryTest, InsertThenRemoveRestoresTheTable) {
  MemoryMappingTable table = MakeTable(OccupiedEntries(20), 0x400000);
  const MemoryMappingTable before = table;
  RecordingErrorReporter errors;
  ASSERT_TRUE(InsertEntry(table, 7, 0x0211, 0x7800, errors));
  RemoveEntry(table, 7);
  // Compares the used entries and not the raw words: the insertion moved the marker to 21, and the
  // removal leaves that copy behind while the marker at 20 ends the table again.
  EXPECT_THAT(EntriesOf(table), ElementsAreArray(EntriesOf(before)));
}

// --- AllocateControlArea
// ------------------------------------------------------

// A MIDI mapping table of 0x100 words: the room needed is 0x3E8 words.
constexpr std::int32_t kMidiWords = 0x100;
// The sum is 0xE8 words of control area, 0x100 of MIDI mapping table and 0x200 of reserve.
constexpr CardAddress kNeed = 0x3E8;

struct AllocateCase {
  const char* name;
  std::vector<TableEntry> entries;  // entry 0 onwards, without end marker
  CardAddress endField;             // the end marker's address field
  CardAddress expected;             // kNoCardAddress: refused
  std::vector<TableEntry> after;    // without end marker; empty: unchanged
  // Empty by default, so the cases that succeed can leave it out.
  std::vector<std::string> messages = {};
};

// The three blocks of a control area at `start`.
std::vector<TableEntry> Tables(CardAddress start) {
  // For a start of 0x300010 the MIDI mapping table is at 0x3000F8 and the reserve at 0x3001F8. The
  // reserve has no end of its own: the entry that follows in the case sets it.
  return {{kControlArea, start},
          {kMidiMapping, start + 0xE8},
          {kMidiReserve, start + 0xE8 + kMidiWords}};
}

// Joins runs of entries in the given order, so a case can put the three blocks from Tables between
// the untouched entries around them.
std::vector<TableEntry> Concat(std::vector<std::vector<TableEntry>> parts) {
  std::vector<TableEntry> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The cases go through the ways a free block can lie relative to a page boundary, then through the
// choice among blocks, the end of memory, and refusals. Each expected list shows what happens to
// the words left over: a free entry keeps them, and with an exact fit the entry disappears.
std::vector<AllocateCase> AllocateCases() {
  const TableEntry size = {kMemorySize, 0x400000};
  const TableEntry rom = {kRom, 0};
  // HeadPartLargeEnoughTakesFirstWord has 0x1000 words before 0x310000, so the boundary plays no
  // part. HeadPartTooSmallSplitsAtPageBoundary has 0x100 there, so the room starts at 0x310000 and
  // the head stays free. ExactHeadPartKeepsRestOfBlockFree starts at 0x30FC18, whose head is
  // exactly the 0x3E8 words needed. For the last block the memory size decides: 0x400000 gives
  // 0x1000 words although the marker's field suggests 0x100, and 0x3FF200 gives 0x200 although the
  // field suggests 0x1000.
  return {
      {"InsidePageWithRoomToSpare",
       {size, rom, {kFree, 0x300010}, {kRom, 0x300800}},
       0x400000,
       0x300010,
       Concat({{size, rom},
               Tables(0x300010),
               {{kFree, 0x300010 + kNeed}, {kRom, 0x300800}}})},
      {"InsidePageExactFitRemovesFreeEntry",
       {size, rom, {kFree, 0x300010}, {kRom, 0x300010 + kNeed}},
       0x400000,
       0x300010,
       Concat({{size, rom}, Tables(0x300010), {{kRom, 0x300010 + kNeed}}})},
      {"HeadPartLargeEnoughTakesFirstWord",
       {size, rom, {kFree, 0x30F000}, {kRom, 0x320000}},
       0x400000,
       0x30F000,
       Concat({{size, rom},
               Tables(0x30F000),
               {{kFree, 0x30F000 + kNeed}, {kRom, 0x320000}}})},
      {"HeadPartTooSmallSplitsAtPageBoundary",
       {size, rom, {kFree, 0x30FF00}, {kRom, 0x320000}},
       0x400000,
       0x310000,
       Concat({{size, rom, {kFree, 0x30FF00}},
               Tables(0x310000),
               {{kFree, 0x310000 + kNeed}, {kRom, 0x320000}}})},
      {"SplitWithExactFitAfterBoundary",
       {size, rom, {kFree, 0x30FF00}, {kRom, 0x310000 + kNeed}},
       0x400000,
       0x310000,
       Concat({{size, rom, {kFree, 0x30FF00}},
               Tables(0x310000),
               {{kRom, 0x310000 + kNeed}}})},
      // The words past the page boundary stay free instead of falling into
      // the reserve's extent.
      {"ExactHeadPartKeepsRestOfBlockFree",
       {size, rom, {kFree, 0x310000 - kNeed}, {kRom, 0x320000}},
       0x400000,
       0x310000 - kNeed,
       Concat({{size, rom},
               Tables(0x310000 - kNeed),
               {{kFree, 0x310000}, {kRom, 0x320000}}})},
      {"ExactHeadPartEndingAtBoundaryRemovesFreeEntry",
       {size, rom, {kFree, 0x310000 - kNeed}, {kRom, 0x310000}},
       0x400000,
       0x310000 - kNeed,
       Concat({{size, rom}, Tables(0x310000 - kNeed), {{kRom, 0x310000}}})},
      {"SkipsFreeBlockTooSmall",
       {size,
        rom,
        {kFree, 0x100000},
        {kRom, 0x100100},
        {kFree, 0x300010},
        {kRom, 0x300800}},
       0x400000,
       0x300010,
       Concat({{size, rom, {kFree, 0x100000}, {kRom, 0x100100}},
               Tables(0x300010),
               {{kFree, 0x300010 + kNeed}, {kRom, 0x300800}}})},
      // The last free block runs to the memory size, whatever stale value
      // the end marker's field holds.
      {"LastBlockMeasuredToMemorySizeNotEndField",
       {size, rom, {kFree, 0x3FF000}},
       0x3FF100,
       0x3FF000,
       Concat({{size, rom}, Tables(0x3FF000), {{kFree, 0x3FF000 + kNeed}}})},
      {"LastBlockTooSmallForMemorySizeDespiteEndField",
       {{kMemorySize, 0x3FF200}, rom, {kFree, 0x3FF000}},
       0x400000,
       kNoCardAddress,
       {},
       {kNoRoom}},
      {"LastBlockExactFitToMemorySize",
       {{kMemorySize, 0x3FF000 + kNeed}, rom, {kFree, 0x3FF000}},
       0,
       0x3FF000,
       Concat({{{kMemorySize, 0x3FF000 + kNeed}, rom}, Tables(0x3FF000)})},
      {"NoFreeBlockLargeEnough",
       {size,
        rom,
        {kFree, 0x100000},
        {kRom, 0x100100},
        {kFree, 0x30FF00},
        {kRom, 0x310100}},
       0x400000,
       kNoCardAddress,
       {},
       {kNoRoom}},
      {"OccupiedBlocksAreNotTaken",
       {size, rom, {kRom, 0x100000}},
       0x400000,
       kNoCardAddress,
       {},
       {kNoRoom}},
  };
}

TEST(AllocateControlAreaTest, TableOfLayouts) {
  for (const AllocateCase& c : AllocateCases()) {
    SCOPED_TRACE(c.name);
    MemoryMappingTable table = MakeTable(c.entries, c.endField);
    const MemoryMappingTable before = table;
    RecordingErrorReporter errors;
    EXPECT_EQ(AllocateControlArea(table, kMidiWords, errors), c.expected);
    EXPECT_THAT(errors.messages, ElementsAreArray(c.messages));
    // A search that finds no room edits nothing, so all words are compared here, those behind the
    // marker included.
    if (c.after.empty()) {
      EXPECT_EQ(table.words, before.words);
    } else {
      std::vector<TableEntry> expected = c.after;
      // The marker's address field must come through unchanged, however often the marker itself
      // was moved.
      expected.push_back({kEnd, c.endField});
      EXPECT_THAT(EntriesOf(table), ElementsAreArray(expected));
    }
  }
}

// InsertEntry reports the full table and AllocateControlArea then adds its own message, in that
// order. With 60 occupied entries and two more the marker is at 62: the control area entry moves
// it to 63, and the MIDI mapping entry fails. With 61 and two more it is at 63 from the start, so
// the split fails at once. The table isn't compared, as a failed call may leave it partly edited.
TEST(AllocateControlAreaTest, FailedInsertionIsReportedTwice) {
  struct Case {
    const char* name;
    std::vector<TableEntry> tail;  // after 60 or 61 occupied entries
    int occupied;
  } cases[] = {
      // End marker ends at 63 after the control area entry; the MIDI mapping
      // entry finds no room.
      {"NoRoomForMidiMapping", {{kFree, 0x300010}, {kRom, 0x300800}}, 60},
      // The split itself finds no room.
      {"NoRoomForSplit", {{kFree, 0x30FF00}, {kRom, 0x320000}}, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TableEntry> entries = OccupiedEntries(c.occupied);
    entries.insert(entries.end(), c.tail.begin(), c.tail.end());
    MemoryMappingTable table = MakeTable(entries, 0x400000);
    RecordingErrorReporter errors;
    EXPECT_EQ(AllocateControlArea(table, kMidiWords, errors), kNoCardAddress);
    EXPECT_THAT(errors.messages, ElementsAre(kTableFull, kCantInsert));
  }
}

// --- RecordPlacedBlock
// --------------------------------------------------------

constexpr std::uint16_t kKind = 0x0311;

// One call of RecordPlacedBlock with kKind as the block type. The expected return value isn't
// stored: it is true exactly when the case lists no messages.
struct RecordCase {
  const char* name;
  std::vector<TableEntry> entries;  // without end marker
  CardAddress address;
  std::int32_t length;
  std::vector<TableEntry> after;  // without end marker; empty: unchanged
  std::vector<std::string> messages = {};
};

// The cases place a block over a whole free block, at its start, at its end and inside it, with
// and without a neighbour of the same kind, and then at places that must be refused.
std::vector<RecordCase> RecordCases() {
  const TableEntry size = {kMemorySize, 0x100000};
  const TableEntry rom = {kRom, 0};
  // Free 0x10000..0x1FFFF, occupied up to 0x30000, free to the memory size.
  const std::vector<TableEntry> base = {
      size, rom, {kFree, 0x10000}, {kRom, 0x20000}, {kFree, 0x30000}};
  // AtStartAfterBlockOfSameKind and AtEndBeforeBlockOfSameKind add no entry, as a border moves
  // instead: 0x10000 becomes 0x14000, and 0x20000 becomes 0x1C000. ReachesPastFreeBlock ends at
  // 0x20001, one word too far, and ReachesPastMemorySize ends at 0x108000 with a memory size of
  // 0x100000. In BeforeFirstBlock address 0 lies below the first block at 0x1000, so the search
  // ends at entry 0, which isn't free.
  return {
      {"FillsFreeBlockExactly",
       base,
       0x10000,
       0x10000,
       {size, rom, {kKind, 0x10000}, {kRom, 0x20000}, {kFree, 0x30000}}},
      {"AtStartOfFreeBlock",
       base,
       0x10000,
       0x4000,
       {size,
        rom,
        {kKind, 0x10000},
        {kFree, 0x14000},
        {kRom, 0x20000},
        {kFree, 0x30000}}},
      {"AtStartAfterBlockOfSameKind",
       {size, {kKind, 0}, {kFree, 0x10000}, {kRom, 0x20000}},
       0x10000,
       0x4000,
       {size, {kKind, 0}, {kFree, 0x14000}, {kRom, 0x20000}}},
      {"AtEndOfFreeBlock",
       base,
       0x1C000,
       0x4000,
       {size,
        rom,
        {kFree, 0x10000},
        {kKind, 0x1C000},
        {kRom, 0x20000},
        {kFree, 0x30000}}},
      {"AtEndBeforeBlockOfSameKind",
       {size, rom, {kFree, 0x10000}, {kKind, 0x20000}},
       0x1C000,
       0x4000,
       {size, rom, {kFree, 0x10000}, {kKind, 0x1C000}}},
      {"InsideFreeBlock",
       base,
       0x14000,
       0x4000,
       {size,
        rom,
        {kFree, 0x10000},
        {kKind, 0x14000},
        {kFree, 0x18000},
        {kRom, 0x20000},
        {kFree, 0x30000}}},
      {"AtEndOfLastFreeBlockMeasuredToMemorySize",
       base,
       0xF0000,
       0x10000,
       {size,
        rom,
        {kFree, 0x10000},
        {kRom, 0x20000},
        {kFree, 0x30000},
        {kKind, 0xF0000}}},
      {"InOccupiedBlock", base, 0x20000, 0x100, {}, {kBug}},
      {"ReachesPastFreeBlock", base, 0x1C000, 0x4001, {}, {kBug}},
      {"ReachesPastMemorySize", base, 0xF8000, 0x10000, {}, {kBug}},
      {"BeforeFirstBlock", {size, {kFree, 0x1000}}, 0x0, 0x100, {}, {kBug}},
      {"EmptyBlock", base, 0x14000, 0, {}, {kBug}},
      {"NegativeLength", base, 0x14000, -0x100, {}, {kBug}},
  };
}

TEST(RecordPlacedBlockTest, TableOfShapes) {
  for (const RecordCase& c : RecordCases()) {
    SCOPED_TRACE(c.name);
    // A stale end marker field, to show it is never taken for the end.
    MemoryMappingTable table = MakeTable(c.entries, 0x200000);
    const MemoryMappingTable before = table;
    RecordingErrorReporter errors;
    EXPECT_EQ(RecordPlacedBlock(table, c.address, c.length, kKind, errors),
              c.messages.empty());
    EXPECT_THAT(errors.messages, ElementsAreArray(c.messages));
    if (c.after.empty()) {
      // The refusals are decided before the first edit, so the whole table must be identical.
      EXPECT_EQ(table.words, before.words);
    } else {
      std::vector<TableEntry> expected = c.after;
      expected.push_back({kEnd, 0x200000});
      EXPECT_THAT(EntriesOf(table), ElementsAreArray(expected));
    }
  }
}

TEST(RecordPlacedBlockTest, TwoPagesOfOneBankSideBySideBecomeOneEntry) {
  MemoryMappingTable table =
      MakeTable({{kMemorySize, 0x100000}, {kRom, 0}, {kFree, 0x30000}});
  RecordingErrorReporter errors;
  ASSERT_TRUE(RecordPlacedBlock(table, 0x30000, 0x10000, 0x0210, errors));
  // The first call left the free block starting at 0x40000 behind an entry of type 0x0210. This
  // block starts there and has the same kind, so the free block's start moves to 0x48000 and the
  // entry at 0x30000 covers both pages.
  ASSERT_TRUE(RecordPlacedBlock(table, 0x40000, 0x8000, 0x0210, errors));
  EXPECT_THAT(EntriesOf(table),
              ElementsAre(TableEntry{kMemorySize, 0x100000},
                          TableEntry{kRom, 0}, TableEntry{0x0210, 0x30000},
                          TableEntry{kFree, 0x48000}, TableEntry{kEnd, 0}));
  EXPECT_THAT(errors.messages, IsEmpty());
}

TEST(RecordPlacedBlockTest, NoEndMarkerAndNoLaterBlock) {
  // 64 entries, all free blocks at or below the place.
  std::vector<TableEntry> entries = {{kMemorySize, 0x400000}};
  // The highest address is 63 * 0x10 = 0x3F0, below the 0x1000 used in the call, so the search
  // finds neither a later block nor a marker and runs off the end.
  for (int i = 1; i < kTableEntries; ++i) {
    entries.push_back({kFree, static_cast<CardAddress>(i) * 0x10});
  }
  MemoryMappingTable table = MakeTable(entries);
  const MemoryMappingTable before = table;
  RecordingErrorReporter errors;
  EXPECT_FALSE(RecordPlacedBlock(table, 0x1000, 0x10, kKind, errors));
  EXPECT_THAT(errors.messages, ElementsAre(kNoEnd));
  EXPECT_EQ(table.words, before.words);
}

// RecordPlacedBlock passes on a failed insertion without a message of its own, unlike
// AllocateControlArea. With 62 occupied entries and the free one the marker is at 63, so the first
// insertion fails. With 61 it is at 62: the new block goes in, and the free entry for the rest
// finds no room. That second case leaves the table changed, so only the result and the message are
// checked.
TEST(RecordPlacedBlockTest, FullTableShowsOnlyTheInsertionMessage) {
  struct Case {
    const char* name;
    int occupied;  // entries before the free block
    CardAddress address;
  } cases[] = {
      {"AtStartNeedsOneEntry", 62, 0x100000},
      {"InsideNeedsTwoEntries", 61, 0x100100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TableEntry> entries = OccupiedEntries(c.occupied);
    entries.push_back({kFree, 0x100000});
    MemoryMappingTable table = MakeTable(entries);
    RecordingErrorReporter errors;
    EXPECT_FALSE(RecordPlacedBlock(table, c.address, 0x100, kKind, errors));
    EXPECT_THAT(errors.messages, ElementsAre(kTableFull));
  }
}

}  // namespace
}  // namespace kestrun
