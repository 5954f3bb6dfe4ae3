/*
 * Exercises the fault functions directly on tables built in memory, with no card or driver. Each
 * table starts as sixteen empty slots, and faults go into scattered slots because a slot's
 * position carries no meaning. CallFaultFires does the counting, so a test must make that call
 * before it asks CallFaultHangs about the same call. The status, write-range and memory-map
 * functions take a const table and keep no count.
 */
#include "emulator/faults.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrun {
namespace {

CardFault CallFault(std::uint32_t code, std::uint32_t from, bool once,
                    std::uint32_t error) {
  CardFault fault;
  fault.kind = CardFaultKind::kCall;
  fault.code = code;
  fault.fromCall = from;
  fault.once = once;
  fault.error = error;
  return fault;
}

// Which of the first `calls` calls of code 7 fail under `faults`.
std::vector<int> FailingCalls(CardFaultTable faults, int calls) {
  // The table is a by-value copy, so the counters advance from call to call here while the
  // caller's table keeps its own.
  std::vector<int> failing;
  for (int call = 1; call <= calls; ++call) {
    std::uint32_t error = 0;
    if (CallFaultFires(faults, 7, &error)) failing.push_back(call);
  }
  return failing;
}

// A hanging fault fails no call: it names the Nth call of its code, once,
// and marks itself reached there.
TEST(FaultsTest, HangingCallFaultNamesOnlyTheNthCall) {
  CardFaultTable faults{};
  faults[0] = CallFault(7, 3, false, 31);
  faults[0].hang = true;
  std::vector<int> hanging;
  // The calls of code 8 must leave the count of code 7 alone. In pass 3 the fault has seen three
  // calls of its own code, so it hangs then and not in pass 4, while fired stays set from there
  // on.
  for (int call = 1; call <= 6; ++call) {
    std::uint32_t error = 0;
    EXPECT_FALSE(CallFaultFires(faults, 7, &error)) << call;
    EXPECT_FALSE(CallFaultFires(faults, 8, &error));
    EXPECT_FALSE(CallFaultHangs(faults, 8));
    if (CallFaultHangs(faults, 7)) hanging.push_back(call);
    EXPECT_EQ(faults[0].fired, call >= 3);
  }
  EXPECT_EQ(hanging, std::vector<int>{3});
}

TEST(FaultsTest, CallFaultFromNthCall) {
  struct Case {
    const char* name;
    std::uint32_t from;
    bool once;
    std::vector<int> failing;
  };
  const Case cases[] = {
      {"always from the first", 1, false, {1, 2, 3, 4, 5}},
      {"always from the third", 3, false, {3, 4, 5}},
      {"only the third", 3, true, {3}},
      {"only the first", 1, true, {1}},
      {"beyond the calls made", 9, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardFaultTable faults{};
    faults[4] = CallFault(7, c.from, c.once, 31);
    EXPECT_EQ(FailingCalls(faults, 5), c.failing);
  }
}

// One fault sees the codes 8, 7, 8, 7. After three calls its count is 1, so the fourth is its
// second call and the one that fails, with error 55.
TEST(FaultsTest, CallFaultCountsOnlyItsCodeAndRecordsFiring) {
  CardFaultTable faults{};
  faults[0] = CallFault(7, 2, true, 55);
  std::uint32_t error = 0;
  EXPECT_FALSE(CallFaultFires(faults, 8, &error));
  EXPECT_FALSE(CallFaultFires(faults, 7, &error));
  EXPECT_FALSE(CallFaultFires(faults, 8, &error));
  EXPECT_EQ(faults[0].callsSeen, 1u);
  EXPECT_FALSE(faults[0].fired);
  EXPECT_TRUE(CallFaultFires(faults, 7, &error));
  EXPECT_EQ(error, 55u);
  EXPECT_TRUE(faults[0].fired);
}

TEST(FaultsTest, WriteRangeTouches) {
  CardFaultTable faults{};
  faults[2].kind = CardFaultKind::kWriteRange;
  faults[2].firstWord = 0x100;
  faults[2].wordCount = 0x10;  // words 0x100 to 0x10F
  faults[2].error = 21;
  struct Case {
    std::uint64_t address, count;
    bool hits;
  };
  // The run 0x0F0+0x10 ends at 0x0FF, just short of the range, and one word more reaches 0x100. A
  // run of no words touches nothing, even from 0x105 inside the range.
  const Case cases[] = {
      {0x0F0, 0x10, false},  {0x0F0, 0x11, true},   {0x10F, 1, true},
      {0x110, 0x100, false}, {0x000, 0x1000, true}, {0x105, 0, false},
  };
  for (const Case& c : cases) {
    std::uint32_t error = 0;
    EXPECT_EQ(WriteRangeFaultHits(faults, c.address, c.count, &error), c.hits)
        << std::hex << c.address << "+" << c.count;
    if (c.hits) {
      EXPECT_EQ(error, 21u);
    }
  }
}

TEST(FaultsTest, StatusAndMemMapFaults) {
  CardFaultTable faults{};
  std::uint32_t error = 0;
  EXPECT_EQ(HeldStatusBits(faults), 0);
  EXPECT_FALSE(MemMapFaultSet(faults, &error));
  faults[1].kind = CardFaultKind::kStatus;
  faults[1].statusBits = 0x40;
  faults[9].kind = CardFaultKind::kStatus;
  faults[9].statusBits = 0x80;
  faults[5].kind = CardFaultKind::kMemMap;
  faults[5].error = 1117;
  // Bits from separate slots are combined: 0x40 | 0x80 = 0xC0.
  EXPECT_EQ(HeldStatusBits(faults), 0xC0);
  EXPECT_TRUE(MemMapFaultSet(faults, &error));
  EXPECT_EQ(error, 1117u);
}

}  // namespace
}  // namespace kestrun
