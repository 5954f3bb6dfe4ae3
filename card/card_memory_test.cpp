/*
 * Checks the word transfers to and from card memory against an emulated card, judging them by
 * result code, by the driver calls recorded on the way and by the words left in the buffer or on
 * the card. A Card bundles the rig, an error recorder and an open connection; the table-driven
 * tests build a new one for each case, so no fault or write carries over. The write tests also pin
 * down the lookup that comes before the data: the table address, then the two-word memory size.
 */
#include "card/card_memory.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card/card_rig.h"
#include "platform/recording_reporter.h"

namespace kestrun {
namespace {

// At 0x0100 the size field is words 0x0101 and 0x0102 of page 0, clear of a page end, so one
// driver read fetches it.
constexpr CardAddress kTables = 0x0100;  // where the card keeps MemMapAdd

// The step of 7 is odd, so no value repeats within 0x10000 words and a shifted or misplaced run
// shows up. Sums wrap at 16 bits: seed 0xFFF0 gives 0xFFF0, 0xFFF7, 0xFFFE, 0x0005.
std::vector<std::uint16_t> Pattern(std::uint32_t count, std::uint16_t seed) {
  std::vector<std::uint16_t> words(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    words[i] = static_cast<std::uint16_t>(seed + i * 7);
  }
  return words;
}

// The connection points into `rig` and at `errors`, so a Card has to stay where it was built; a
// copy would still talk to the first one's device.
struct Card {
  explicit Card(std::uint32_t memoryWords) : rig(memoryWords) {
    rig.card.PlaceControlArea(kTables);
  }
  CardRig rig;
  RecordingErrorReporter errors;
  // Declared last because its initializer uses both members above, and members are initialized in
  // order of declaration.
  CardConnection card = rig.Connect(&errors);
};

TEST(ReadCardWordsTest, KeepsEachReadWithinOneDriverCall) {
  struct Case {
    const char* name;
    std::uint16_t offset;
    std::uint32_t count;
    std::uint16_t result;
    std::size_t driverCalls;
  };
  // A run may end at 0x10000 but not beyond: 0x8000 + 0x8000 is read, 0x8001 + 0x8000 = 0x10001 is
  // a bad run. The checks have an order too. A count of 0 is done before the offset matters, and
  // 0x10000 words from 0x8000 are refused for their count although they also cross the page end.
  const Case cases[] = {
      {"nothing to read", 0x0000, 0, kTransferDone, 0},
      {"nothing to read at a page end", 0xFFFF, 0, kTransferDone, 0},
      {"a whole transfer from the page start", 0x0000, 0x8000, kTransferDone,
       1},
      {"one word too many", 0x0000, 0x8001, kTransferRefused, 0},
      {"far too many", 0x8000, 0x10000, kTransferRefused, 0},
      {"ends exactly at the page end", 0x8000, 0x8000, kTransferDone, 1},
      {"runs one word past the page end", 0x8001, 0x8000, kTransferBadRun, 0},
      {"last word of the page", 0xFFFF, 1, kTransferDone, 1},
      {"last word and one more", 0xFFFF, 2, kTransferBadRun, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card(0x20000);
    card.rig.card.Poke(0x10000, Pattern(0x10000, 3));
    // Twice the longest run allowed and filled with a marker, so words stored past the count, or
    // by a refused read, are noticed.
    std::vector<std::uint16_t> destination(0x10000, 0x5555);

    EXPECT_EQ(ReadCardWords(card.card, destination.data(), 1, c.offset,
                            c.count),
              c.result);
    EXPECT_EQ(card.rig.device.calls.size(), c.driverCalls);
    EXPECT_TRUE(card.errors.messages.empty());

    std::vector<std::uint16_t> expected(0x10000, 0x5555);
    if (c.result == kTransferDone && c.count > 0) {
      const std::vector<std::uint16_t> words =
          card.rig.card.Peek(0x10000 + c.offset, c.count);
      std::copy(words.begin(), words.end(), expected.begin());
      EXPECT_EQ(card.rig.device.calls[0].page, 1u);
      EXPECT_EQ(card.rig.device.calls[0].offset, c.offset);
      EXPECT_EQ(card.rig.device.calls[0].count, c.count);
    }
    EXPECT_EQ(destination, expected);
  }
}

// ReadCardMemory lets the driver fill a scratch buffer and copies to the caller only after
// success, which is why the scripted 0xDEAD words must not appear in the destination.
TEST(ReadCardWordsTest, DriverFailureIsCodeThreeAndLeavesTheDestination) {
  Card card(0x10000);
  // A driver that gave up half way may have filled its buffer all the same.
  card.rig.script.Reply(kIoctlReadCardMemory,
                        {{1117, {}, std::vector<std::uint16_t>(16, 0xDEAD)}});
  std::vector<std::uint16_t> destination(16, 0x5555);
  EXPECT_EQ(ReadCardWords(card.card, destination.data(), 0, 0x20, 16),
            kTransferFailed);
  EXPECT_EQ(destination, std::vector<std::uint16_t>(16, 0x5555));
  EXPECT_EQ(card.errors.messages,
            std::vector<std::string>{"Ioctl failed with code 1117\n"});
}

// One page of card memory is 0x10000 words; the card's memory size, kept at
// kTables + 1, decides which pages a write may reach.
TEST(WriteCardWordsTest, WritesWithinTheCardsPagesSplittingAtAPageEnd) {
  struct Write {
    std::uint32_t page, offset, count;
    std::uint32_t from;  // index in the source of the first word
  };
  // `writes` lists the data calls in order, including those made before a refusal.
  struct Case {
    const char* name;
    std::uint32_t memoryWords;
    std::uint16_t page;
    std::uint16_t offset;
    std::uint32_t count;
    std::uint16_t result;
    std::vector<Write> writes;
  };
  // 0x100 words from 0xFF80 split after 0x10000 - 0xFF80 = 0x80 words; the other 0x80 go to offset
  // 0 of the next page, from source index 0x80. On a card of 0x30000 words, pages 0 to 2, the same
  // run from page 2 is refused only after its first part was written, and that part stays. The
  // page count is the upper half of the size, so 0x18000 words count as one page and page 1 is
  // refused although half of it exists.
  const std::vector<Case> cases = {
      {"inside a page",
       0x40000,
       2,
       0x1000,
       0x100,
       kTransferDone,
       {{2, 0x1000, 0x100, 0}}},
      {"a whole transfer from the page start",
       0x40000,
       3,
       0,
       0x8000,
       kTransferDone,
       {{3, 0, 0x8000, 0}}},
      {"ends exactly at the page end",
       0x40000,
       1,
       0x8000,
       0x8000,
       kTransferDone,
       {{1, 0x8000, 0x8000, 0}}},
      {"over a page end on 4 pages",
       0x40000,
       2,
       0xFF80,
       0x100,
       kTransferDone,
       {{2, 0xFF80, 0x80, 0}, {3, 0, 0x80, 0x80}}},
      {"from the last word of a page",
       0x40000,
       0,
       0xFFFF,
       3,
       kTransferDone,
       {{0, 0xFFFF, 1, 0}, {1, 0, 2, 1}}},
      {"over the end of the last page",
       0x30000,
       2,
       0xFF80,
       0x100,
       kTransferRefused,
       {{2, 0xFF80, 0x80, 0}}},
      {"the page after the last", 0x30000, 3, 0, 0x10, kTransferRefused, {}},
      {"far beyond memory",
       0x30000,
       0xFFFF,
       0xFFF0,
       0x20,
       kTransferRefused,
       {}},
      {"a page the memory covers only in part",
       0x18000,
       1,
       0,
       0x10,
       kTransferRefused,
       {}},
      {"the one whole page of that card",
       0x18000,
       0,
       0x200,
       0x10,
       kTransferDone,
       {{0, 0x200, 0x10, 0}}},
      {"one word too many", 0x40000, 0, 0, 0x8001, kTransferRefused, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card(c.memoryWords);
    const std::vector<std::uint16_t> before = card.rig.card.Memory();
    const std::vector<std::uint16_t> source = Pattern(c.count, 11);

    EXPECT_EQ(WriteCardWords(card.card, source.data(), c.page, c.offset,
                             c.count),
              c.result);

    // First the memory size, then the data, nothing else.
    ASSERT_EQ(card.rig.device.calls.size(), 2 + c.writes.size());
    EXPECT_EQ(card.rig.device.calls[0].code, kIoctlGetMemMapAddress);
    EXPECT_EQ(card.rig.device.calls[1].code, kIoctlReadCardMemory);
    EXPECT_EQ(card.rig.device.calls[1].page, 0u);
    EXPECT_EQ(card.rig.device.calls[1].offset, kTables + 1);
    EXPECT_EQ(card.rig.device.calls[1].count, 2u);
    // The expected writes are replayed on the snapshot, so the comparison with the whole memory
    // also catches stray words outside the run.
    std::vector<std::uint16_t> expected = before;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      const Write& w = c.writes[i];
      const DriverCall& call = card.rig.device.calls[2 + i];
      EXPECT_EQ(call.code, kIoctlWriteCardMemory);
      EXPECT_EQ(call.page, w.page);
      EXPECT_EQ(call.offset, w.offset);
      EXPECT_EQ(call.count, w.count);
      // Both parts of a split write must be sent straight from the caller's buffer, the second one
      // starting `from` words in.
      EXPECT_EQ(call.hostAddress,
                reinterpret_cast<std::uintptr_t>(source.data() + w.from));
      std::copy(source.begin() + w.from, source.begin() + w.from + w.count,
                expected.begin() + (w.page << 16) + w.offset);
    }
    EXPECT_TRUE(card.rig.card.Memory() == expected) << "card memory differs";
    EXPECT_TRUE(card.errors.messages.empty());
  }
}

// A count of 0 returns before the size lookup, so even page 7 of this one-page card gives
// kTransferDone.
TEST(WriteCardWordsTest, NothingToWriteMakesNoDriverCall) {
  Card card(0x10000);
  std::uint16_t word = 1;
  EXPECT_EQ(WriteCardWords(card.card, &word, 0, 0, 0), kTransferDone);
  EXPECT_EQ(WriteCardWords(card.card, &word, 7, 0xFFFF, 0), kTransferDone);
  EXPECT_TRUE(card.rig.device.calls.empty());
}

// Whatever spoils the lookup, the write ends with kTransferBadRun and sends no data. A table at
// 0xFFFE puts the size at 0xFFFF, where two words cross the page end, so the read is rejected
// before reaching the driver. A table at 0xFFFF puts it at 0x10000, page 1 of a one-page card, so
// the driver itself fails the read and that is reported.
TEST(WriteCardWordsTest, MemorySizeNotObtainedIsCodeTwo) {
  struct Case {
    const char* name;
    std::size_t calls;     // driver calls made
    std::size_t messages;  // only a failed driver read reports itself
  };
  // Each case spoils one way of reaching the memory size.
  const auto spoilers = std::vector<std::pair<Case, void (*)(EmulatedCard&)>>{
      {{"address query fails", 1, 0},
       [](EmulatedCard& d) {
         // GetMemMapAddress turns this failure into kNoCardAddress without reporting it, hence no
         // message.
         d.FailCall(kIoctlGetMemMapAddress, 1, FaultRepeat::kOnce, 31);
       }},
      {{"size read fails", 2, 1},
       [](EmulatedCard& d) {
         d.FailCall(kIoctlReadCardMemory, 1, FaultRepeat::kOnce, 31);
       }},
      {{"size field runs over a page end", 1, 0},
       [](EmulatedCard& d) { d.setMemMapAdd(0xFFFE); }},
      {{"size field beyond memory", 2, 1},
       [](EmulatedCard& d) { d.setMemMapAdd(0x0FFFF); }},
  };
  for (const auto& [c, spoil] : spoilers) {
    SCOPED_TRACE(c.name);
    Card card(0x10000);
    spoil(card.rig.card);
    const std::vector<std::uint16_t> before = card.rig.card.Memory();
    const std::vector<std::uint16_t> source = Pattern(8, 1);
    EXPECT_EQ(WriteCardWords(card.card, source.data(), 0, 0x400, 8),
              kTransferBadRun);
    EXPECT_EQ(card.rig.device.calls.size(), c.calls);
    EXPECT_EQ(card.rig.device.CountOf(kIoctlWriteCardMemory), 0u);
    EXPECT_EQ(card.errors.messages.size(), c.messages);
    EXPECT_TRUE(card.rig.card.Memory() == before);
  }
}

TEST(WriteCardWordsTest, DriverWriteFailureIsCodeThreeReportedOnce) {
  struct Case {
    const char* name;
    std::uint16_t offset;
    std::size_t failingWrite;
    std::size_t writesMade;
  };
  const Case cases[] = {
      {"a write inside a page", 0x1000, 1, 1},
      {"the first part of a split write", 0xFF80, 1, 1},
      {"the second part of a split write", 0xFF80, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card(0x40000);
    // Faults count calls of their own code, so the two lookup calls do not shift the numbering:
    // write 1 is the first part, write 2 the second.
    card.rig.card.FailCall(kIoctlWriteCardMemory, c.failingWrite,
                           FaultRepeat::kOnce, 1117);
    const std::vector<std::uint16_t> source = Pattern(0x100, 1);
    EXPECT_EQ(WriteCardWords(card.card, source.data(), 1, c.offset, 0x100),
              kTransferFailed);
    EXPECT_EQ(card.rig.device.CountOf(kIoctlWriteCardMemory), c.writesMade);
    EXPECT_EQ(card.errors.messages,
              std::vector<std::string>{"Ioctl failed with code 1117\n"});
  }
}

// Three writes to page 3 see a card of 4 pages, then 3, then 4 again; a size or table address kept
// from an earlier call would give a wrong result in one of them.
TEST(WriteCardWordsTest, AsksTheCardForItsSizeOnEveryWrite) {
  Card card(0x40000);
  const std::vector<std::uint16_t> source = Pattern(4, 1);
  EXPECT_EQ(WriteCardWords(card.card, source.data(), 3, 0, 4), kTransferDone);

  // The card now says it has 3 pages: page 3 is out of bounds at once.
  card.rig.card.Poke(kTables + 1, {0x0000, 0x0003});
  EXPECT_EQ(WriteCardWords(card.card, source.data(), 3, 0x10, 4),
            kTransferRefused);
  // And the control tables moved: the size is read where they are now.
  card.rig.card.Poke(0x20000 + 1, {0x0000, 0x0004});
  // The old table still says 3 pages, so the next write can succeed only by following the new
  // address.
  card.rig.card.setMemMapAdd(0x20000);
  EXPECT_EQ(WriteCardWords(card.card, source.data(), 3, 0x20, 4),
            kTransferDone);

  EXPECT_EQ(card.rig.device.CountOf(kIoctlGetMemMapAddress), 3u);
  EXPECT_EQ(card.rig.device.CountOf(kIoctlReadCardMemory), 3u);
  EXPECT_EQ(card.rig.device.CountOf(kIoctlWriteCardMemory), 2u);
  EXPECT_EQ(card.rig.device.calls.back().page, 3u);
  EXPECT_EQ(card.rig.device.calls.back().offset, 0x20u);
}

// The write splits into 0x800 words at the end of page 1 and 0x800 at the start of page 2. Reads
// do not split, so reading it back takes two calls.
TEST(CardMemoryTest, WordsWrittenReadBackUnchanged) {
  Card card(0x30000);
  const std::vector<std::uint16_t> source = Pattern(0x1000, 0xFFF0);
  ASSERT_EQ(WriteCardWords(card.card, source.data(), 1, 0xF800, 0x1000),
            kTransferDone);
  std::vector<std::uint16_t> head(0x800), tail(0x800);
  ASSERT_EQ(ReadCardWords(card.card, head.data(), 1, 0xF800, 0x800),
            kTransferDone);
  ASSERT_EQ(ReadCardWords(card.card, tail.data(), 2, 0, 0x800), kTransferDone);
  head.insert(head.end(), tail.begin(), tail.end());
  EXPECT_EQ(head, source);
}

}  // namespace
}  // namespace kestrun
