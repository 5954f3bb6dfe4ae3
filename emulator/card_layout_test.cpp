/*
 * Checks card layouts, first as plain records and then as words on a card. The record tests cover
 * the factory values, the memory size limits and the field that CheckLayout names for each broken
 * layout. The fixture tests create an image file from a layout, open it, and compare single words
 * and the result of ReadCardLayout with what went in. Two of them overwrite parts of the table
 * first, to see how much of a damaged one is still read.
 */
#include "emulator/card_layout.h"

#include <gtest/gtest.h>

#include <functional>

#include "emulator/card_files.h"
#include "platform/temp_folder.h"

namespace kestrun {
namespace {

// A valid layout that the tests alter. The control area takes 232 (0xE8) words from 0x800, so the
// free block starts at 0x8E8; entry 0 and the end marker both hold the memory size.
CardLayout GoodLayout() {
  CardLayout layout;
  layout.memorySize = 0x1000;
  layout.memMapAdd = 0x800;
  layout.table = {
      {0, 0x1000}, {1, 0}, {3, 0x800}, {1, 0x8E8}, {0xFFFF, 0x1000}};
  return layout;
}

TEST(CardLayoutTest, FactoryLayout) {
  CardLayout layout = FactoryLayout(kFactoryMemoryWords);
  EXPECT_EQ(layout.memorySize, 0x400000u);
  EXPECT_EQ(layout.memMapAdd, 0x200000u);
  EXPECT_EQ(layout.driverMode, 1u);
  const std::pair<std::uint16_t, std::uint32_t> expected[] = {
      {0x0000, 0x400000},
      {0x0002, 0},
      {0x0003, 0x200000},
      {0x0001, 0x2000E8},
      {0xFFFF, 0x400000}};
  // Sizes must agree before the loop, which indexes `expected` by the layout's own length.
  ASSERT_EQ(layout.table.size(), std::size(expected));
  for (std::size_t i = 0; i < layout.table.size(); ++i) {
    EXPECT_EQ(layout.table[i].type, expected[i].first) << i;
    EXPECT_EQ(layout.table[i].address, expected[i].second) << i;
  }
  for (const LayoutBank& bank : layout.banks) EXPECT_EQ(bank.prioFirst, 0u);
  EXPECT_FALSE(layout.mpu.uart);
  EXPECT_TRUE(layout.mpu.waiting.empty());
  EXPECT_FALSE(CheckLayout(layout).has_value());
}

TEST(CardLayoutTest, FactoryMemorySizeLimits) {
  // The control area ends at 0x200000 + 0xE8 = 0x2000E8, so 0x2000E9 words leave a free block of
  // one word and 0x2000E8 leave none.
  EXPECT_TRUE(CheckFactoryMemorySize(0x2000E9).empty());
  EXPECT_FALSE(CheckFactoryMemorySize(0x2000E8).empty());
  EXPECT_TRUE(CheckFactoryMemorySize(0x40000000).empty());
  EXPECT_FALSE(CheckFactoryMemorySize(0x40000001).empty());
}

// One change to a good layout and the field that CheckLayout must then blame.
struct ProblemCase {
  const char* name;
  std::function<void(CardLayout&)> change;
  const char* field;  // nullptr: no problem
};

TEST(CardLayoutTest, CheckNamesTheField) {
  // The control area cases sit on both sides of the limit: from 0x1000 - 232 its last word is
  // 0xFFF, from 0x1000 - 231 it would be 0x1000. At 0xFFFFFFF0 a 32-bit sum with 232 would wrap to
  // 0xD8 and look as if it fitted.
  const ProblemCase cases[] = {
      {"good", [](CardLayout&) {}, nullptr},
      {"no memory", [](CardLayout& l) { l.memorySize = 0; }, "memorySize"},
      {"memory beyond the format",
       [](CardLayout& l) { l.memorySize = 0x40000001; }, "memorySize"},
      {"control area runs past memory",
       [](CardLayout& l) { l.memMapAdd = 0x1000 - 231; }, "memMapAdd"},
      {"control area ends at the last word",
       [](CardLayout& l) { l.memMapAdd = 0x1000 - 232; }, nullptr},
      {"control area beyond memory",
       [](CardLayout& l) { l.memMapAdd = 0xFFFFFFF0; }, "memMapAdd"},
      {"empty table", [](CardLayout& l) { l.table.clear(); }, "table"},
      {"no end marker", [](CardLayout& l) { l.table.back().type = 1; },
       "table"},
      {"end marker before the last entry",
       [](CardLayout& l) { l.table[2].type = 0xFFFF; }, "table[2].type"},
      {"64 entries",
       [](CardLayout& l) {
         // Inserted after entry 0 so that the end marker stays last: 5 + 59 = 64 entries, the most
         // allowed.
         l.table.insert(l.table.begin() + 1, 59, LayoutEntry{1, 0});
       },
       nullptr},
      {"65 entries",
       [](CardLayout& l) {
         l.table.insert(l.table.begin() + 1, 60, LayoutEntry{1, 0});
       },
       "table"},
      {"33 answers waiting",
       [](CardLayout& l) { l.mpu.waiting.assign(33, 0xFE); }, "mpu.waiting"},
      {"program above 127", [](CardLayout& l) { l.mpu.programs[4] = 128; },
       "mpu.programs[4]"},
  };
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh layout for each case, so that no change carries over into the next.
    CardLayout layout = GoodLayout();
    c.change(layout);
    auto problem = CheckLayout(layout);
    if (c.field == nullptr) {
      // The message is evaluated only when the check fails, so an empty `problem` is not
      // dereferenced.
      EXPECT_FALSE(problem.has_value())
          << problem->field << ": " << problem->message;
    } else {
      ASSERT_TRUE(problem.has_value());
      EXPECT_EQ(problem->field, c.field) << problem->message;
    }
  }
}

class LayoutOnCardTest : public ::testing::Test {
 protected:
  // Writes the layout to a card file, replacing one already there, and opens it with the lock.
  // ASSERT macros need a function returning void, so a failure here is only recorded and callers
  // must test the result for null.
  std::unique_ptr<CardImage> Make(const CardLayout& layout) {
    CardFileError error;
    EXPECT_TRUE(CreateCard(folder_.File("card"), layout, true, &error))
        << error.reason;
    return CardImage::OpenExclusive(folder_.File("card"), &error);
  }
  TempFolder folder_;
};

TEST_F(LayoutOnCardTest, WrittenAsWordsAndReadBack) {
  CardLayout layout = GoodLayout();
  // Differs from the default of 1, so reading back 0 shows that the mode was stored.
  layout.driverMode = 0;
  // Each 16-bit half has its own value, so that swapped halves or fields would show.
  layout.banks[2] = {0x00010002, 0x00030004, 0x0005};
  layout.mpu.uart = true;
  layout.mpu.programs[7] = 42;
  layout.mpu.waiting = {0xFE, 0x01};
  auto card = Make(layout);
  ASSERT_NE(card, nullptr);
  // Entry 3 (free at 0x8E8): type, address low word, address high word.
  EXPECT_EQ(card->Word(0x800 + 9), 1);
  EXPECT_EQ(card->Word(0x800 + 10), 0x08E8);
  EXPECT_EQ(card->Word(0x800 + 11), 0);
  // Entry 0: the memory size 0x1000 in two words.
  EXPECT_EQ(card->Word(0x800 + 1), 0x1000);
  // Bank slot 2: words 192 + 10 onwards, low word first.
  const std::uint16_t bank[5] = {0x0002, 0x0001, 0x0004, 0x0003, 0x0005};
  for (int w = 0; w < 5; ++w)
    EXPECT_EQ(card->Word(0x800 + 192 + 10 + w), bank[w]) << w;

  CardLayoutView view = ReadCardLayout(*card);
  EXPECT_TRUE(view.endMarkerFound);
  EXPECT_TRUE(view.notes.empty());
  EXPECT_EQ(view.layout.memorySize, 0x1000u);
  EXPECT_EQ(view.layout.driverMode, 0u);
  ASSERT_EQ(view.layout.table.size(), layout.table.size());
  for (std::size_t i = 0; i < layout.table.size(); ++i) {
    EXPECT_EQ(view.layout.table[i].type, layout.table[i].type);
    EXPECT_EQ(view.layout.table[i].address, layout.table[i].address);
  }
  EXPECT_EQ(view.layout.banks[2].prioFirst, 0x00010002u);
  EXPECT_EQ(view.layout.banks[2].prioSecond, 0x00030004u);
  EXPECT_EQ(view.layout.banks[2].priority, 5);
  EXPECT_TRUE(view.layout.mpu.uart);
  EXPECT_EQ(view.layout.mpu.programs[7], 42);
  EXPECT_EQ(view.layout.mpu.waiting, (std::vector<std::uint8_t>{0xFE, 0x01}));
}

TEST_F(LayoutOnCardTest, EntriesAfterTheEndMarkerAreZero) {
  auto card = Make(GoodLayout());
  ASSERT_NE(card, nullptr);
  // Covers the whole 232-word control area with a non-zero pattern, so that zeros found later must
  // come from ApplyLayout and not from the blank card.
  for (std::uint32_t i = 0; i < 0x100; ++i) card->SetWord(0x800 + i, 0xAAAA);
  ApplyLayout(*card, GoodLayout());
  // Five entries of three words fill words 0 to 14; the rest of the table starts at 15.
  for (std::uint32_t w = 15; w < kLayoutTableWords; ++w)
    EXPECT_EQ(card->Word(0x800 + w), 0) << w;
}

TEST_F(LayoutOnCardTest, ReadingWithoutEndMarker) {
  auto card = Make(GoodLayout());
  ASSERT_NE(card, nullptr);
  // Sets the type word of all 64 entries to 1, which also overwrites the end marker at word 12.
  for (std::uint32_t i = 0; i < kLayoutTableWords; i += 3)
    card->SetWord(0x800 + i, 1);
  CardLayoutView view = ReadCardLayout(*card);
  EXPECT_FALSE(view.endMarkerFound);
  EXPECT_EQ(view.layout.table.size(), 64u);
  ASSERT_EQ(view.notes.size(), 1u);
  EXPECT_NE(view.notes[0].find("no end marker"), std::string::npos);
}

TEST_F(LayoutOnCardTest, ReadingATableThatRunsPastMemory) {
  auto card = Make(GoodLayout());
  ASSERT_NE(card, nullptr);
  // CheckLayout would refuse this address, so it is set on the card directly. Entries lie at 0xFF9
  // and 0xFFC; a third would need words 0xFFF to 0x1001.
  card->setMemMapAdd(0x1000 - 7);  // room for two entries and one word
  card->SetWord(0x1000 - 7, 0);
  card->SetWord(0x1000 - 4, 1);
  CardLayoutView view = ReadCardLayout(*card);
  EXPECT_FALSE(view.endMarkerFound);
  EXPECT_EQ(view.layout.table.size(), 2u);
  // The missing end marker adds no second note when the table is cut off by the end of memory.
  ASSERT_EQ(view.notes.size(), 1u);
  EXPECT_NE(view.notes[0].find("runs past the end"), std::string::npos);
  for (const LayoutBank& bank : view.layout.banks)
    EXPECT_EQ(bank.prioFirst, 0u);
}

}  // namespace
}  // namespace kestrun
