#include "bank/free_space.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "bank/memory_table.h"
#include "bank/test_bank_builder.h"
#include "platform/recording_reporter.h"

namespace kestrun {

void PrintTo(const FreeSpan& s, std::ostream* os) {
  *os << std::hex << "[0x" << s.start << " +0x" << s.length << ")"
      << (s.atFreeStart ? " S" : "") << (s.atFreeEnd ? " E" : "") << std::dec;
}

namespace {

using fixtures::EntriesOf;
using fixtures::MakeTable;
using fixtures::TableEntry;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const char kNoSpace[] = "Not enough free space on card";

FreeSpan Span(CardAddress start, std::int32_t length, const char* flags = "") {
  const std::string f = flags;
  return {start, length, f.find('S') != std::string::npos,
          f.find('E') != std::string::npos};
}

// A table whose free blocks are [first, end) each, with occupied blocks
// between them, up to a memory size of `memorySize`.
MemoryMappingTable TableWithFree(
    std::vector<std::pair<CardAddress, CardAddress>> freeBlocks,
    CardAddress memorySize = 0x400000) {
  std::vector<TableEntry> entries = {{kMemorySize, memorySize}, {kRomBlock, 0}};
  for (const auto& [first, end] : freeBlocks) {
    entries.push_back({kFree, first});
    if (end != memorySize) entries.push_back({kRomBlock, end});
  }
  return MakeTable(entries);
}

std::vector<FreeSpan> Build(const MemoryMappingTable& table) {
  RecordingErrorReporter errors;
  std::optional<FreeSpaceList> list = BuildFreeSpaceList(table, errors);
  EXPECT_TRUE(list);
  EXPECT_THAT(errors.messages, IsEmpty());
  return list ? list->spans() : std::vector<FreeSpan>();
}

// --- The worked layout ------------------------------------------------------

// One free block 0x12345..0xA7FFF among a control area, a sample piece and a
// parameter page, in 0xB0000 words of memory.
MemoryMappingTable WorkedTable() {
  return MakeTable({{kMemorySize, 0xB0000},
                    {kControlArea, 0x0},
                    {kMidiMapping, 0xE8},
                    {kMidiReserve, 0xE00},
                    {0x0011, 0x1000},
                    {kFree, 0x12345},
                    {0x0010, 0xA8000}});
}

const std::vector<FreeSpan> kWorkedSpans = {
    Span(0x12345, 0xDCBB, "S"),   // 1 head
    Span(0x20000, 0x10000),       // 2 first stretch, page
    Span(0x12345, 0x1DCBB, "S"),  // 3 from the first word
    Span(0x30000, 0x10000),       // 4 page
    Span(0x12345, 0x2DCBB, "S"),  // 5 from the first word
    Span(0x20000, 0x20000),       // 6 run of 2 pages ending at 0x40000
    Span(0x40000, 0x40000),       // 7 whole unit
    Span(0x80000, 0x10000),       // 8 last stretch, page
    Span(0x80000, 0x10000),       // 9 from the unit boundary
    Span(0x90000, 0x10000),       // 10 page
    Span(0x80000, 0x20000),       // 11 from the unit boundary
    Span(0x80000, 0x20000),       // 12 run of 2 pages ending at 0xA0000
    Span(0xA0000, 0x8000, "E"),   // 13 tail
};

TEST(FreeSpaceWorkedLayoutTest, SpansInOrderWithTheirFlags) {
  EXPECT_THAT(Build(WorkedTable()), ElementsAreArray(kWorkedSpans));
}

TEST(FreeSpaceWorkedLayoutTest, SortedOrder) {
  RecordingErrorReporter errors;
  std::optional<FreeSpaceList> list = BuildFreeSpaceList(WorkedTable(), errors);
  ASSERT_TRUE(list);
  CardAddress address = 0;
  ASSERT_TRUE(ChooseBlockPlace(*list, 1, &address, errors));
  // Sorted by length, then flags; spans that compare equal keep the order in
  // which they were added.
  const auto& s = kWorkedSpans;
  EXPECT_THAT(list->spans(),
              ElementsAre(s[12], s[0], s[1], s[3], s[7], s[8], s[9], s[2], s[5],
                          s[10], s[11], s[4], s[6]));
}

TEST(FreeSpaceWorkedLayoutTest, PlacesForBlockLengths) {
  struct Case {
    std::int32_t length;
    std::vector<CardAddress> allowed;  // any of these is a right place
  } cases[] = {
      {0x5000, {0xA3000}},
      {0x9000, {0x12345}},
      {0x10000, {0x20000, 0x30000, 0x80000, 0x90000}},
      {0x30000, {0x50000}},
      {0x40000, {0x40000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    RecordingErrorReporter errors;
    std::optional<FreeSpaceList> list =
        BuildFreeSpaceList(WorkedTable(), errors);
    ASSERT_TRUE(list);
    CardAddress address = 0;
    ASSERT_TRUE(ChooseBlockPlace(*list, c.length, &address, errors));
    EXPECT_THAT(c.allowed, ::testing::Contains(address));
    EXPECT_THAT(errors.messages, IsEmpty());
  }
}

TEST(FreeSpaceWorkedLayoutTest, RecordingTheUnitBlock) {
  MemoryMappingTable table = WorkedTable();
  RecordingErrorReporter errors;
  std::optional<FreeSpaceList> list = BuildFreeSpaceList(table, errors);
  ASSERT_TRUE(list);
  CardAddress address = 0;
  ASSERT_TRUE(ChooseBlockPlace(*list, 0x40000, &address, errors));
  ASSERT_TRUE(RecordPlacedBlock(table, address, 0x40000, 0x0111, errors));
  EXPECT_THAT(
      EntriesOf(table),
      ElementsAre(TableEntry{kMemorySize, 0xB0000},
                  TableEntry{kControlArea, 0x0}, TableEntry{kMidiMapping, 0xE8},
                  TableEntry{kMidiReserve, 0xE00}, TableEntry{0x0011, 0x1000},
                  TableEntry{kFree, 0x12345}, TableEntry{0x0111, 0x40000},
                  TableEntry{kFree, 0x80000}, TableEntry{0x0010, 0xA8000},
                  TableEntry{kEndOfTable, 0}));
  EXPECT_THAT(errors.messages, IsEmpty());
}

// --- Free blocks of other shapes
// ----------------------------------------------

TEST(BuildFreeSpaceListTest, TableOfFreeBlocks) {
  struct Case {
    const char* name;
    CardAddress first;
    CardAddress end;  // one past the last word
    std::vector<FreeSpan> spans;
  } cases[] = {
      {"InsideOnePage", 0x12345, 0x12F00, {Span(0x12345, 0xBBB, "SE")}},
      {"WholePage", 0x20000, 0x30000, {Span(0x20000, 0x10000, "SE")}},
      {"CrossesUnitBoundary",
       0x3F000,
       0x41000,
       {Span(0x3F000, 0x1000, "S"), Span(0x40000, 0x1000, "E")}},
      // The page of the first stretch carries no flag although it ends the
      // free block.
      {"TwoPagesEndingOnPageBoundary",
       0x10000,
       0x30000,
       {Span(0x10000, 0x10000, "S"), Span(0x20000, 0x10000),
        Span(0x10000, 0x20000, "SE")}},
      {"TwoUnitsFromUnitBoundary",
       0x40000,
       0xC0000,
       {Span(0x40000, 0x10000, "S"), Span(0x50000, 0x10000),
        Span(0x40000, 0x20000, "S"), Span(0x60000, 0x10000),
        Span(0x40000, 0x30000, "S"), Span(0x70000, 0x10000),
        Span(0x40000, 0x40000, "S"), Span(0x60000, 0x20000),
        Span(0x50000, 0x30000), Span(0x80000, 0x40000, "E")}},
      // A page of the last stretch that ends the free block carries its
      // flag.
      {"LastStretchPageEndingTheBlock",
       0x3F000,
       0x50000,
       {Span(0x3F000, 0x1000, "S"), Span(0x40000, 0x10000, "E"),
        Span(0x40000, 0x10000, "E")}},
      {"FirstStretchThenTail",
       0x12345,
       0x25000,
       {Span(0x12345, 0xDCBB, "S"), Span(0x20000, 0x5000, "E")}},
      // A last word right on a page boundary is not offered as a tail.
      {"OneWordPastPageBoundary",
       0x12345,
       0x20001,
       {Span(0x12345, 0xDCBB, "S")}},
      {"TwoWordsPastPageBoundary",
       0x12345,
       0x20002,
       {Span(0x12345, 0xDCBB, "S"), Span(0x20000, 0x2, "E")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Build(TableWithFree({{c.first, c.end}})),
                ElementsAreArray(c.spans));
  }
}

TEST(BuildFreeSpaceListTest, LastFreeBlockRunsToMemorySize) {
  // The end marker's field is stale; the memory size bounds the block.
  MemoryMappingTable table = MakeTable(
      {{kMemorySize, 0x30000}, {kRomBlock, 0}, {kFree, 0x10000}}, 0x80000);
  EXPECT_THAT(Build(table),
              ElementsAre(Span(0x10000, 0x10000, "S"), Span(0x20000, 0x10000),
                          Span(0x10000, 0x20000, "SE")));
}

TEST(BuildFreeSpaceListTest, EmptyOrBackwardFreeBlocksOfferNothing) {
  MemoryMappingTable table = MakeTable({{kMemorySize, 0x100000},
                                        {kRomBlock, 0},
                                        {kFree, 0x20000},  // holds no word
                                        {kRomBlock, 0x20000},
                                        {kFree, 0x40000},  // next lies below
                                        {kRomBlock, 0x30000}});
  EXPECT_THAT(Build(table), IsEmpty());
}

TEST(BuildFreeSpaceListTest, SpansOfEveryFreeBlockInTableOrder) {
  MemoryMappingTable table = TableWithFree(
      {{0x12345, 0x12F00}, {0x3F000, 0x41000}, {0x50000, 0x60000}}, 0x100000);
  EXPECT_THAT(Build(table), ElementsAre(Span(0x12345, 0xBBB, "SE"),
                                        Span(0x3F000, 0x1000, "S"),
                                        Span(0x40000, 0x1000, "E"),
                                        Span(0x50000, 0x10000, "SE")));
}

TEST(BuildFreeSpaceListTest, ListGrowsPastItsFirstHundredSpans) {
  // Memory of 0x4000000 words, free from 0x12345 to the end: 255 whole units
  // alone.
  MemoryMappingTable table = TableWithFree({{0x12345, 0x4000000}}, 0x4000000);
  const std::vector<FreeSpan> spans = Build(table);
  // Head; two pages, each with the span from the first word up to it, and
  // their run; then 255 units.
  ASSERT_EQ(spans.size(), 1u + 4u + 1u + 255u);
  EXPECT_EQ(spans.front(), Span(0x12345, 0xDCBB, "S"));
  EXPECT_EQ(spans.back(), Span(0x3FC0000, 0x40000, "E"));
  for (std::size_t i = 6; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].start, 0x40000u * (i - 5)) << i;
    EXPECT_EQ(spans[i].length, 0x40000) << i;
  }
}

TEST(BuildFreeSpaceListTest, RefusesTableWithoutMemorySize) {
  MemoryMappingTable table = TableWithFree({{0x10000, 0x20000}});
  table.setType(0, kFree);
  RecordingErrorReporter errors;
  EXPECT_FALSE(BuildFreeSpaceList(table, errors));
  EXPECT_THAT(errors.messages,
              ElementsAre("Error in Memory Block Definition, memory size type "
                          "not found"));
}

// --- Ordering and choosing
// ------------------------------------------------------

TEST(CompareFreeSpansTest, LengthThenFlags) {
  // Each span sorts strictly before every later one.
  const std::vector<FreeSpan> ascending = {
      Span(0x1000, static_cast<std::int32_t>(0x80000000u)),  // negative
      Span(0x1000, 0x100),
      Span(0x1000, 0x200, "SE"),
      Span(0x1000, 0x200, "S"),
      Span(0x1000, 0x200, "E"),
      Span(0x1000, 0x200),
      Span(0x1000, 0x10000, "SE"),
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(::testing::Message() << i << " vs " << j);
      const int order = CompareFreeSpans(ascending[i], ascending[j]);
      if (i < j) {
        EXPECT_LT(order, 0);
      }
      if (i == j) {
        EXPECT_EQ(order, 0);
      }
      if (i > j) {
        EXPECT_GT(order, 0);
      }
    }
  }
  // The start plays no part.
  EXPECT_EQ(
      CompareFreeSpans(Span(0x1000, 0x200, "S"), Span(0x9000, 0x200, "S")), 0);
}

TEST(ChooseBlockPlaceTest, TableOfPlacements) {
  struct Case {
    const char* name;
    std::vector<std::pair<CardAddress, CardAddress>> freeBlocks;
    std::int32_t length;
    CardAddress expected;  // kNoCardAddress: no place
  } cases[] = {
      {"SinglePageBlockSortsFirstAmongEqualLengths",
       {{0x12345, 0x40000}, {0x50000, 0x60000}},
       0x10000,
       0x50000},
      {"FillsSpanExactly", {{0x12345, 0x12F00}}, 0xBBB, 0x12345},
      {"SpanAtFreeStartTakesBlockAtItsStart",
       {{0x12345, 0x12F00}},
       0x100,
       0x12345},
      {"SpanAtFreeStartBeatsSpanAtFreeEnd",
       {{0x3F000, 0x41000}},
       0x800,
       0x3F000},
      {"SpanAtFreeEndTakesBlockAtItsEnd",
       {{0x3F000, 0x42000}},
       0x1800,
       0x40800},
      {"PlainPageTakesBlockAtItsEnd", {{0x12345, 0xA8000}}, 0xF000, 0x21000},
      {"TailTakesBlockAtFreeBlockEnd", {{0x12345, 0x25000}}, 0x4000, 0x21000},
      {"UnitBoundaryCutsTheFreeBlock",
       {{0x3F000, 0x41000}},
       0x1800,
       kNoCardAddress},
      {"UnitBlockTakesTheAlignedUnitAtFreeStart",
       {{0x40000, 0xC0000}},
       0x40000,
       0x40000},
      {"PageEndingItsBlockBeatsPlainPage",
       {{0x12345, 0xA8000}, {0xBF000, 0xD0000}},
       0x10000,
       0xC0000},
      {"ShortestSpanThatHoldsTheBlock",
       {{0x100000, 0x100400}, {0x200000, 0x200200}, {0x300000, 0x300800}},
       0x300,
       0x100000},
      {"NothingLongEnough", {{0x100000, 0x100400}}, 0x401, kNoCardAddress},
      {"NoFreeBlockAtAll", {}, 0x10, kNoCardAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingErrorReporter errors;
    std::optional<FreeSpaceList> list =
        BuildFreeSpaceList(TableWithFree(c.freeBlocks, 0x400000), errors);
    ASSERT_TRUE(list);
    CardAddress address = 0xDEAD;
    const bool placed = ChooseBlockPlace(*list, c.length, &address, errors);
    if (c.expected == kNoCardAddress) {
      EXPECT_FALSE(placed);
      EXPECT_EQ(address, 0xDEADu);
      EXPECT_THAT(errors.messages, ElementsAre(kNoSpace));
    } else {
      EXPECT_TRUE(placed);
      EXPECT_EQ(address, c.expected);
      EXPECT_THAT(errors.messages, IsEmpty());
    }
  }
}

TEST(ChooseBlockPlaceTest, EveryPlaceIsInsideOneFreeBlockAndOneUnit) {
  // Whatever the length, the place chosen lies inside a free block and does
  // not cross a unit boundary, so recording it always succeeds.
  const std::vector<std::pair<CardAddress, CardAddress>> freeBlocks = {
      {0x12345, 0xA8000}, {0xBF000, 0xD0000}, {0x13FFF0, 0x2C0010}};
  for (std::int32_t length : {1, 0xF, 0x800, 0x1000, 0x5000, 0xFFFF, 0x10000,
                              0x10001, 0x20000, 0x30000, 0x3FFFF, 0x40000}) {
    SCOPED_TRACE(length);
    MemoryMappingTable table = TableWithFree(freeBlocks, 0x400000);
    RecordingErrorReporter errors;
    std::optional<FreeSpaceList> list = BuildFreeSpaceList(table, errors);
    ASSERT_TRUE(list);
    CardAddress address = 0;
    ASSERT_TRUE(ChooseBlockPlace(*list, length, &address, errors));
    EXPECT_EQ(address / 0x40000, (address + length - 1) / 0x40000);
    if (length == 0x40000) {
      EXPECT_EQ(address % 0x40000, 0u);
    }
    if (length == 0x10000) {
      EXPECT_EQ(address % 0x10000, 0u);
    }
    EXPECT_TRUE(RecordPlacedBlock(table, address, length, 0x0311, errors));
    EXPECT_THAT(errors.messages, IsEmpty());
  }
}

}  // namespace
}  // namespace kestrun
