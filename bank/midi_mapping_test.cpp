/*
 * Checks the table building and the chunk decoding against literal word positions and values. Most
 * table tests go through Rebuild, which encodes the entries as a body, passes the true counts and
 * returns the finished table; ProgramSubList then follows a program's pointer back to its records.
 * The expected numbers are worked out from the layout, not taken from the code's own constants, so
 * a changed constant shows up as a failure. The later tests call the merge, the key order, the
 * table writer and the decoders directly, for cases that a rebuild with one slot cannot produce.
 */
#include "bank/midi_mapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrun {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// One entry in the order the tests list it: key bytes, page index, offset. The fields have no
// defaults, so the braces in a test normally spell out the four values.
struct Entry {
  std::uint8_t key0;
  std::uint8_t key1;
  std::uint8_t pageIndex;
  std::uint16_t offset;
};

// An "IMAP" body; word 0 of each entry carries a high byte that must not be
// read.
std::vector<std::uint16_t> Imap(const std::vector<Entry>& programs,
                                const std::vector<Entry>& seconds) {
  std::vector<std::uint16_t> words;
  auto put = [&](const std::vector<Entry>& list) {
    for (const Entry& e : list) {
      // The high byte 0x5A would show up in key0 if the decoder failed to mask it. It also keeps
      // this word from ever being 0xFFFF, so an entry cannot be mistaken for the end of its list.
      words.push_back(static_cast<std::uint16_t>(0x5A00 | e.key0));
      words.push_back(static_cast<std::uint16_t>(e.pageIndex << 8 | e.key1));
      words.push_back(e.offset);
    }
    // Written for an empty list too, so two empty lists give a body of two end words.
    words.push_back(0xFFFF);
  };
  put(programs);
  put(seconds);
  return words;
}

// Sets the priority of one slot and leaves the other slots as the default constructor made them.
// The two zeros are the record's other fields, which the merge does not look at.
SoundBankDefinition BanksWithPriority(int slot, std::uint16_t priority) {
  SoundBankDefinition banks;
  banks.setRecord(slot, 0, 0, priority);
  return banks;
}

std::vector<std::uint16_t> Rebuild(const std::vector<Entry>& programs,
                                   const std::vector<Entry>& seconds,
                                   ParameterPageAddresses pages, int slot,
                                   const SoundBankDefinition& banks,
                                   std::uint16_t priority,
                                   CardAddress tableAddress) {
  // The words need a name here because RebuildMidiMapping takes a span, which does not own them;
  // the returned table is a separate vector.
  const std::vector<std::uint16_t> imap = Imap(programs, seconds);
  return RebuildMidiMapping(imap, static_cast<int>(programs.size()),
                            static_cast<int>(seconds.size()), pages, slot,
                            banks, priority, tableAddress);
}

// The words of program p's sub-list: main records up to the first 0xFFFF,
// then displaced records up to the second, found through its pointer.
struct SubList {
  std::vector<std::uint16_t> main;
  std::vector<std::uint16_t> displaced;
};
// Relies on the two end words that follow the records of a program. Both loops also stop at the
// table's end, so a wrong pointer gives a failed comparison and not a read out of bounds.
SubList ProgramSubList(const std::vector<std::uint16_t>& table, int p,
                       CardAddress tableAddress) {
  SubList list;
  // Narrowing the difference to 16 bits undoes the pointer's wrap. With a table at 0x2FFF0, the
  // pointer 0x0084 gives index 148 again.
  std::size_t i = static_cast<std::uint16_t>(table[17 + p] - tableAddress);
  while (i < table.size() && table[i] != 0xFFFF)
    list.main.push_back(table[i++]);
  ++i;
  while (i < table.size() && table[i] != 0xFFFF) {
    list.displaced.push_back(table[i++]);
  }
  return list;
}

// The smallest table: 145 words, 3 end words for the second lists, then 2 end words for each of
// 128 programs, 404 in all.
TEST(MidiMappingTest, BothListsEmpty) {
  const CardAddress address = 0x300E8;
  const std::vector<std::uint16_t> table =
      Rebuild({}, {}, {0x50000, 0x6F000}, 0, SoundBankDefinition{}, 0, address);
  ASSERT_EQ(404u, table.size());
  EXPECT_EQ(404, table[0]);
  EXPECT_EQ(0x0005, table[1]);
  EXPECT_EQ(0x0006, table[2]);
  // Slot 0 owns page references 0 and 1, so the words for references 2 to 15 must stay 0.
  for (int r = 2; r < 16; ++r) EXPECT_EQ(0, table[1 + r]) << "page word " << r;
  EXPECT_EQ(0xFFFF, table[145]);
  EXPECT_EQ(0xFFFF, table[146]);
  EXPECT_EQ(0xFFFF, table[147]);
  for (int p = 0; p < 128; ++p) {
    SCOPED_TRACE("program " + std::to_string(p));
    // The base is the low half of the address, 0xE8. Sub-lists start at word 148 and are 2 words
    // long when empty, so program 3 is at 0xE8 + 154.
    EXPECT_EQ(0xE8 + 148 + 2 * p, table[17 + p]);
    EXPECT_EQ(0xFFFF, table[148 + 2 * p]);
    EXPECT_EQ(0xFFFF, table[149 + 2 * p]);
  }
}

// Key bytes 3 and 7 on page 1, offset 0x0100, loaded into slot 2 whose page 1
// starts at word 0x2000 of card page 5.
TEST(MidiMappingTest, SecondListRecordLayout) {
  const CardAddress address = 0x10000;
  const std::vector<std::uint16_t> table =
      Rebuild({}, {{3, 7, 1, 0x0100}}, {0x41000, 0x52000}, 2,
              SoundBankDefinition{}, 0, address);
  ASSERT_EQ(407u, table.size());
  EXPECT_EQ(407, table[0]);
  // Slot 2 has page references 4 and 5, kept in words 5 and 6; they hold the upper halves of
  // 0x41000 and 0x52000.
  EXPECT_EQ(4, table[5]);
  EXPECT_EQ(5, table[6]);
  EXPECT_EQ(0, table[1]);
  EXPECT_EQ(0, table[7]);
  // The page reference is 2 * 2 + 1 = 5, and the offset is 0x0100 plus the page's low half 0x2000.
  // The three end words close the main list, the empty displaced list and the section.
  EXPECT_THAT(std::vector<std::uint16_t>(table.begin() + 145,
                                         table.begin() + 151),
              ElementsAre(3, 5 * 256 + 7, 0x2100, 0xFFFF, 0xFFFF, 0xFFFF));
  // The table's address has a low half of 0, so pointers equal indexes. The one record moves the
  // first sub-list from 148 to 151.
  EXPECT_EQ(151, table[17]);
  EXPECT_EQ(151 + 2 * 127, table[17 + 127]);
}

// 0xF000 plus the page's low half 0x2000 is 0x11000, of which the table keeps 0x1000. No carry
// reaches the page word.
TEST(MidiMappingTest, OffsetWrapsWithinSixteenBits) {
  const CardAddress address = 0x10000;
  const std::vector<std::uint16_t> table =
      Rebuild({{9, 4, 0, 0xF000}}, {}, {0x32000, 0}, 0, SoundBankDefinition{},
              0, address);
  const SubList program9 = ProgramSubList(table, 9, address);
  EXPECT_THAT(program9.main, ElementsAre(0 * 256 + 4, 0x1000));
  EXPECT_TRUE(program9.displaced.empty());
}

// Two entries for program 5 with key byte 1 equal to 0; the new bank's
// priority is 10, and the card's record for its slot holds the priority that
// the earlier entry is judged by.
TEST(MidiMappingTest, PriorityDecidesWhichEntryStandsInFront) {
  // One row gives the priority held for slot 1 and the offsets then expected in front and behind.
  struct Case {
    const char* name;
    std::uint16_t cardPriority;
    std::uint16_t mainOffset;
    std::uint16_t displacedOffset;
  };
  const Case cases[] = {
      {"card priority lower: the later entry wins", 0, 0x0020, 0x0010},
      {"card priority higher: the earlier entry stays", 20, 0x0010, 0x0020},
      {"equal priorities: the later entry wins", 10, 0x0020, 0x0010},
  };
  const CardAddress address = 0x200E8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint16_t> table =
        Rebuild({{5, 0, 0, 0x0010}, {5, 0, 0, 0x0020}}, {}, {0x70000, 0}, 1,
                BanksWithPriority(1, c.cardPriority), 10, address);
    // The loser is kept and not dropped, so both records take room: 404 + 2 * 2 = 408 whichever
    // wins.
    EXPECT_EQ(408, table[0]);
    const SubList program5 = ProgramSubList(table, 5, address);
    // Slot 1 and page 0 give page reference 2. The page starts at a low half of 0, so the offsets
    // come through unchanged.
    EXPECT_THAT(program5.main, ElementsAre(2 * 256 + 0, c.mainOffset));
    EXPECT_THAT(program5.displaced,
                ElementsAre(2 * 256 + 0, c.displacedOffset));
  }
}

// Each later entry beats the one in front, as the held priority 0 is below 10: 0x0010 gives way to
// 0x0020, and that to 0x0030. Two records with one key end up in the displaced list.
TEST(MidiMappingTest, ThreeEntriesOnOneKey) {
  const CardAddress address = 0x200E8;
  const std::vector<std::uint16_t> table =
      Rebuild({{5, 1, 0, 0x0010}, {5, 1, 0, 0x0020}, {5, 1, 0, 0x0030}}, {},
              {0x70000, 0}, 1, BanksWithPriority(1, 0), 10, address);
  EXPECT_EQ(404 + 6, table[0]);
  const SubList program5 = ProgramSubList(table, 5, address);
  EXPECT_THAT(program5.main, ElementsAre(2 * 256 + 1, 0x0030));
  ASSERT_EQ(4u, program5.displaced.size());
  EXPECT_EQ(2 * 256 + 1, program5.displaced[0]);
  EXPECT_EQ(2 * 256 + 1, program5.displaced[2]);
  // The order of the two is left open, because the sort does not promise to keep the order of
  // equal keys.
  EXPECT_THAT((std::vector<std::uint16_t>{program5.displaced[1],
                                          program5.displaced[3]}),
              UnorderedElementsAre(0x0010, 0x0020));
}

// Program 200 is counted when the table is sized but has no sub-list to go to. The vector keeps
// 408 words while word 0 says 406.
TEST(MidiMappingTest, ProgramNumberAbove127IsLeftOut) {
  const CardAddress address = 0x10000;
  const std::vector<std::uint16_t> table =
      Rebuild({{200, 0, 0, 0x0010}, {7, 0, 0, 0x0020}}, {}, {0x70000, 0}, 0,
              SoundBankDefinition{}, 0, address);
  const int midiWords = MidiMappingWords(2, 0);
  ASSERT_EQ(static_cast<std::size_t>(midiWords), table.size());
  EXPECT_EQ(midiWords - 2, table[0]);
  for (int p = 0; p < 128; ++p) {
    const SubList list = ProgramSubList(table, p, address);
    EXPECT_EQ(p == 7 ? 2u : 0u, list.main.size()) << "program " << p;
    EXPECT_TRUE(list.displaced.empty()) << "program " << p;
  }
  // The two words reserved for the record left out stay 0, beyond the length in word 0.
  EXPECT_EQ(0, table[midiWords - 2]);
  EXPECT_EQ(0, table[midiWords - 1]);
}

// The second lists have room for every entry of the SecondList, however
// many; the records come out sorted by key.
TEST(MidiMappingTest, SecondListOfMoreThan80Entries) {
  std::vector<Entry> seconds;
  // The keys go in from highest to lowest, so the ascending order checked below can only come from
  // the sort.
  for (int k = 99; k >= 0; --k) {
    seconds.push_back({static_cast<std::uint8_t>(k / 10),
                       static_cast<std::uint8_t>(k % 10), 0,
                       static_cast<std::uint16_t>(k)});
  }
  // One key twice: the later entry wins, the earlier is displaced.
  seconds.push_back({4, 2, 0, 0x0777});
  const std::vector<std::uint16_t> table =
      Rebuild({}, seconds, {0x10000, 0}, 0, SoundBankDefinition{}, 0, 0x10000);
  ASSERT_EQ(static_cast<std::size_t>(404 + 3 * 101), table.size());
  EXPECT_EQ(404 + 3 * 101, table[0]);
  for (int k = 0; k < 100; ++k) {
    SCOPED_TRACE("record " + std::to_string(k));
    EXPECT_EQ(k / 10, table[145 + 3 * k]);
    EXPECT_EQ(k % 10, table[146 + 3 * k]);
    // Record 42 has the key (4, 2) and carries the offset of the later entry; the other records
    // keep the offset they were given.
    EXPECT_EQ(k == 42 ? 0x0777 : k, table[147 + 3 * k]);
  }
  // The 100 main records take words 145 to 444. Then come the end word, the displaced record with
  // its old offset 42, two end words, and the first end word of program 0.
  EXPECT_THAT(std::vector<std::uint16_t>(table.begin() + 445,
                                         table.begin() + 452),
              ElementsAre(0xFFFF, 4, 2, 42, 0xFFFF, 0xFFFF, 0xFFFF));
}

// The entries are given out of order on purpose: 127 first, and key byte 2 before 1 within program
// 0. Slot 3 makes the page references 6 and 7.
TEST(MidiMappingTest, ProgramSubListsFollowTheSortedOrder) {
  const CardAddress address = 0x2FFF0;  // pointers wrap past the page end
  const std::vector<std::uint16_t> table =
      Rebuild({{127, 0, 1, 0x0001},
               {0, 2, 0, 0x0002},
               {0, 1, 0, 0x0003},
               {3, 0, 0, 0x0004}},
              {}, {0x20000, 0x30000}, 3, SoundBankDefinition{}, 0, address);
  EXPECT_EQ(404 + 8, table[0]);
  // 0xFFF0 + 148 goes past 0xFFFF and leaves 0x0084.
  EXPECT_EQ(static_cast<std::uint16_t>(0xFFF0 + 148), table[17]);
  EXPECT_THAT(ProgramSubList(table, 0, address).main,
              ElementsAre(6 * 256 + 1, 0x0003, 6 * 256 + 2, 0x0002));
  EXPECT_THAT(ProgramSubList(table, 3, address).main,
              ElementsAre(6 * 256 + 0, 0x0004));
  EXPECT_THAT(ProgramSubList(table, 127, address).main,
              ElementsAre(7 * 256 + 0, 0x0001));
  EXPECT_EQ(2, table[7]);
  EXPECT_EQ(3, table[8]);
  // The last sub-list ends the table.
  EXPECT_EQ(0xFFFF, table[table[0] - 1]);
  EXPECT_EQ(0xFFFF, table[table[0] - 2]);
  EXPECT_EQ(0x0001, table[table[0] - 3]);
}

// The load refuses page indexes above 1 and slots above 7 before it gets
// here; the rebuild still stays inside its inputs when given them.
TEST(MidiMappingTest, PageIndexOrSlotOutOfRangeIsLeftOut) {
  const std::vector<std::uint16_t> bad =
      Rebuild({{1, 0, 2, 0x10}, {2, 0, 0, 0x20}}, {{1, 1, 0xFF, 0x30}},
              {0x50000, 0x60000}, 7, SoundBankDefinition{}, 0, 0x10000);
  // The room is 404 + 2 * 2 + 3 = 411 words. The entries with page index 2 and 0xFF are left out,
  // which takes off 2 and 3 words and leaves 406.
  EXPECT_EQ(MidiMappingWords(2, 1) - 2 - 3, bad[0]);
  EXPECT_EQ(0xFFFF, bad[145]);
  EXPECT_TRUE(ProgramSubList(bad, 1, 0x10000).main.empty());
  // The valid entry beside the bad one still gets through, with slot 7 and page 0 as reference 14.
  EXPECT_THAT(ProgramSubList(bad, 2, 0x10000).main,
              ElementsAre(14 * 256 + 0, 0x0020));

  const std::vector<std::uint16_t> noSlot =
      Rebuild({{1, 0, 0, 0x10}}, {}, {0x50000, 0x60000}, 8,
              SoundBankDefinition{}, 0, 0x10000);
  // Slot 8 drops every entry, yet the length, pointers and end words are still written, so the
  // card would find a complete empty table.
  EXPECT_EQ(404, noSlot[0]);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(0, noSlot[1 + r]);
}

// The counts claim 5 entries in each list, but the 4 words hold one whole entry and the first word
// of another. One record is written, hence 404 + 2, while the vector keeps room for the claimed
// 429 words.
TEST(MidiMappingTest, ImapWordsShorterThanTheCountsAreNotOverrun) {
  const std::vector<std::uint16_t> imap = {0x0001, 0x0000, 0x0010, 0x0002};
  const std::vector<std::uint16_t> table = RebuildMidiMapping(
      imap, 5, 5, {0x10000, 0}, 0, SoundBankDefinition{}, 0, 0x10000);
  EXPECT_EQ(static_cast<std::size_t>(MidiMappingWords(5, 5)), table.size());
  EXPECT_EQ(406, table[0]);
}

// Here the listed record belongs to another slot than the new one, which shows that the priority
// is looked up by the listed record's page reference, 7 / 2 = 3.
TEST(MergeMidiMapEntryTest, PriorityAgainstTheListedRecordsSlot) {
  struct Case {
    const char* name;
    std::uint16_t listedPriority;  // of slot 3, the listed record's bank
    std::uint16_t newPriority;
    bool newWins;
  };
  const Case cases[] = {
      {"listed higher", 20, 10, false},
      {"listed equal", 10, 10, true},
      {"listed lower", 5, 10, true},
      {"compared unsigned", 0x8000, 0x7FFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Differs from the merged key in both bytes, so the search must pass over it and leave it in
    // first place.
    const MidiMapEntry other{1, 1, 0, 0x0001};
    const MidiMapEntry listed{4, 2, 7, 0x0500};  // pageRef 7: slot 3
    std::vector<MidiMapEntry> main = {other, listed};
    std::vector<MidiMapEntry> displaced;
    // The new offset is 0xFF00 + 0x0200, which wraps to 0x0100.
    ASSERT_TRUE(MergeMidiMapEntry(main, displaced, 4, 2, 0xFF00, 0x0200, 2,
                                  BanksWithPriority(3, c.listedPriority),
                                  c.newPriority));
    ASSERT_EQ(2u, main.size());
    ASSERT_EQ(1u, displaced.size());
    EXPECT_EQ(1, main[0].key0);
    // The winner keeps the listed record's place in the main list.
    const MidiMapEntry& winner = main[1];
    const MidiMapEntry& loser = displaced[0];
    EXPECT_EQ(c.newWins ? 2 : 7, winner.pageRef);
    EXPECT_EQ(c.newWins ? 0x0100 : 0x0500, winner.offset);
    EXPECT_EQ(c.newWins ? 0x0500 : 0x0100, loser.offset);
    EXPECT_EQ(c.newWins ? 7 : 2, loser.pageRef);
    EXPECT_EQ(4, loser.key0);
    EXPECT_EQ(2, loser.key1);
  }
}

// 15 is the highest page reference accepted and 16 the first refused. The refused call uses a key
// that is already listed, so a missing check would show as a displaced record.
TEST(MergeMidiMapEntryTest, NewKeyIsAppendedAndBadPageRefRefused) {
  std::vector<MidiMapEntry> main;
  std::vector<MidiMapEntry> displaced;
  const SoundBankDefinition banks;
  ASSERT_TRUE(
      MergeMidiMapEntry(main, displaced, 9, 8, 0x0010, 0x0020, 15, banks, 0));
  ASSERT_EQ(1u, main.size());
  EXPECT_EQ(9, main[0].key0);
  EXPECT_EQ(8, main[0].key1);
  EXPECT_EQ(15, main[0].pageRef);
  EXPECT_EQ(0x0030, main[0].offset);
  EXPECT_FALSE(MergeMidiMapEntry(main, displaced, 9, 8, 0, 0, 16, banks, 0));
  EXPECT_EQ(1u, main.size());
  EXPECT_TRUE(displaced.empty());
}

TEST(CompareMidiMapKeysTest, OrdersByKey0ThenKey1Unsigned) {
  struct Case {
    MidiMapEntry a;
    MidiMapEntry b;
    int expected;
  };
  const Case cases[] = {
      {{1, 9, 0, 0}, {2, 0, 0, 0}, -1},
      {{2, 0, 0, 0}, {1, 9, 0, 0}, 1},
      {{3, 1, 0, 0}, {3, 2, 0, 0}, -1},
      {{3, 0x80, 0, 0}, {3, 0x7F, 0, 0}, 1},
      {{0x80, 0, 0, 0}, {0x7F, 0, 0, 0}, 1},
      {{5, 5, 1, 0x0001}, {5, 5, 9, 0xFFFF}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, CompareMidiMapKeys(c.a, c.b))
        << int{c.a.key0} << "/" << int{c.a.key1} << " vs " << int{c.b.key0}
        << "/" << int{c.b.key1};
  }
}

// Calls the writer alone with a table of 20 words, too short even for the program pointers. The
// filler 0xAAAA shows which words the writer leaves as they were.
TEST(BuildMidiMappingTest, LeavesThePageWordsAndGrowsAShortTable) {
  std::vector<std::uint16_t> table(20, 0xAAAA);
  MidiMapLists lists;
  lists.secondMain = {{1, 2, 3, 0x0004}};
  lists.programDisplaced = {{0, 5, 1, 0x0006}};
  BuildMidiMapping(table, lists, 0x0100);
  // One second record adds 3 words and one program record adds 2, whether it stands in a main or a
  // displaced list.
  ASSERT_EQ(404u + 3 + 2, table.size());
  EXPECT_EQ(409, table[0]);
  for (int w = 1; w <= 16; ++w) EXPECT_EQ(0xAAAA, table[w]);
  EXPECT_EQ(0x0100 + 151, table[17]);
  // The last four words are program 0's sub-list from index 151: the end of its empty main list
  // comes first, then the displaced record and its end word.
  EXPECT_THAT(std::vector<std::uint16_t>(table.begin() + 145,
                                         table.begin() + 155),
              ElementsAre(1, 3 * 256 + 2, 0x0004, 0xFFFF, 0xFFFF, 0xFFFF,
                          0xFFFF, 1 * 256 + 5, 0x0006, 0xFFFF));
}

// Covers bodies that end properly and bodies that stop at various points. For a fault the counts
// and end position are checked too, since they are filled in either way.
TEST(ImapTest, CountsTheTwoListsWithinTheBody) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> words;
    int programCount;
    int secondCount;
    ImapListFault fault;
    std::size_t endWord;
  };
  const Case cases[] = {
      {"both lists empty", {0xFFFF, 0xFFFF}, 0, 0, ImapListFault::kNone, 2},
      {"three and two entries",
       Imap({{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}},
            {{1, 1, 0, 0}, {2, 2, 1, 0}}),
       3, 2, ImapListFault::kNone, 17},
      {"words after the second end are not read",
       {0xFFFF, 0xFFFF, 0x1234, 0x5678, 0x9ABC},
       0,
       0,
       ImapListFault::kNone,
       2},
      {"an offset word of 0xFFFF is no end",
       {0x0001, 0x0000, 0xFFFF, 0xFFFF, 0xFFFF},
       1,
       0,
       ImapListFault::kNone,
       5},
      {"an empty body", {}, 0, 0, ImapListFault::kProgramListNotEnded, 0},
      {"ProgramList not ended",
       {0x0001, 0x0000, 0x0010},
       1,
       0,
       ImapListFault::kProgramListNotEnded,
       3},
      {"ProgramList entry cut by the end",
       {0x0001, 0x0000, 0x0010, 0x0002},
       2,
       0,
       ImapListFault::kProgramListNotEnded,
       4},
      {"SecondList not ended",
       {0xFFFF, 0x0001, 0x0000, 0x0010},
       0,
       1,
       ImapListFault::kSecondListNotEnded,
       4},
      {"SecondList missing",
       {0xFFFF},
       0,
       0,
       ImapListFault::kSecondListNotEnded,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImapListCounts counts = CountImapLists(c.words);
    EXPECT_EQ(c.programCount, counts.programCount);
    EXPECT_EQ(c.secondCount, counts.secondCount);
    EXPECT_EQ(c.fault, counts.fault);
    EXPECT_EQ(c.endWord, counts.endWord);
  }
  // 404 + 2 * 3 + 3 * 2 = 416.
  EXPECT_EQ(416, MidiMappingWords(3, 2));
  EXPECT_EQ(404, MidiMappingWords(0, 0));
}

TEST(ImapTest, DecodesBodyAndEntries) {
  // The fifth byte has no partner and gives no word.
  const std::vector<std::uint8_t> bytes = {0x34, 0x12, 0xFF, 0xFF, 0x07};
  EXPECT_THAT(DecodeImapBody(bytes), ElementsAre(0x1234, 0xFFFF));

  // The high byte 0xAB is dropped, and 0x0107 splits into page 1 and key byte 7.
  const ImapEntry entry = DecodeImapEntry(0xAB05, 0x0107, 0x2100);
  EXPECT_EQ(5, entry.key0);
  EXPECT_EQ(7, entry.key1);
  EXPECT_EQ(1, entry.pageIndex);
  EXPECT_EQ(0x2100, entry.offset);

  // The temporary body lasts until the call has finished, and the lists hold decoded copies. With
  // one program entry the SecondList starts at word 1 * 3 + 1 = 4.
  const ImapLists lists =
      DecodeImapLists(Imap({{1, 2, 0, 3}}, {{4, 5, 1, 6}, {7, 8, 0, 9}}), 1, 2);
  ASSERT_EQ(1u, lists.programList.size());
  EXPECT_EQ(1, lists.programList[0].key0);
  EXPECT_EQ(3, lists.programList[0].offset);
  ASSERT_EQ(2u, lists.secondList.size());
  EXPECT_EQ(4, lists.secondList[0].key0);
  EXPECT_EQ(1, lists.secondList[0].pageIndex);
  EXPECT_EQ(9, lists.secondList[1].offset);
}

TEST(PrioTest, DecodesExactlyTenBytes) {
  const std::vector<std::uint8_t> body = {0x01, 0x00, 0x00, 0x00, 0x02,
                                          0x00, 0x00, 0x00, 0x34, 0x12};
  const std::optional<PrioRecord> record = DecodePrioBody(body);
  ASSERT_TRUE(record);
  EXPECT_EQ(1u, record->prioFirst);
  EXPECT_EQ(2u, record->prioSecond);
  EXPECT_EQ(0x1234, record->priority);

  // Bytes with the top bit set reach the highest position of the second number and the priority,
  // so a sign extension while the bytes are joined would show.
  const std::vector<std::uint8_t> wide = {0x78, 0x56, 0x34, 0x12, 0xEF,
                                          0xCD, 0xAB, 0x89, 0xFF, 0xFF};
  const std::optional<PrioRecord> high = DecodePrioBody(wide);
  ASSERT_TRUE(high);
  EXPECT_EQ(0x12345678u, high->prioFirst);
  EXPECT_EQ(0x89ABCDEFu, high->prioSecond);
  EXPECT_EQ(0xFFFF, high->priority);

  // The size must match exactly: a longer body is refused just like a short one, and is not cut
  // down to 10 bytes.
  EXPECT_FALSE(DecodePrioBody(std::vector<std::uint8_t>(12, 0)));
  EXPECT_FALSE(DecodePrioBody(std::vector<std::uint8_t>(9, 0)));
}

}  // namespace
}  // namespace kestrun
