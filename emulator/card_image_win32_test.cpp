#include <gtest/gtest.h>

#include "emulator/card_files.h"
#include "emulator/card_image.h"
#include "emulator/card_image_test_fixture.h"

namespace kestrun {
namespace {

// Windows locks are mandatory: the card's lock stands on a byte that holds
// no data, so that the image stays readable by other opens, as on Linux.
TEST_F(CardImageTest, HeldCardStaysReadableByOtherOpens) {
  const Bytes before = ReadFile(path_);
  auto holder = CardImage::OpenExclusive(path_, nullptr);
  ASSERT_NE(holder, nullptr);
  holder->SetWord(0x10, 0xBEEF);
  ASSERT_EQ(holder->WriteWords(0x20, 1, "\x34\x12"), 0);
  const Bytes during = ReadFile(path_);
  ASSERT_EQ(during.size(), before.size());
  auto viewer = CardImage::OpenReadOnly(path_, nullptr);
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->Word(0x10), 0xBEEF);
  EXPECT_EQ(viewer->Word(0x20), 0x1234);
  std::uint16_t words[2] = {};
  EXPECT_EQ(viewer->ReadWords(0x10, 1, &words[0]), 0);
  EXPECT_EQ(words[0], 0xBEEF);
}

// Windows cannot replace a file that is mapped: replacing a card that a
// viewer has open fails and leaves it whole.
TEST_F(CardImageTest, ReplacingAViewedCardFailsAndLeavesItWhole) {
  auto viewer = CardImage::OpenReadOnly(path_, nullptr);
  ASSERT_NE(viewer, nullptr);
  const Bytes before = ReadFile(path_);
  CardLayout bigger = SmallLayout();
  bigger.memorySize = 0x2000;
  bigger.table.back().address = 0x2000;
  CardFileError error;
  EXPECT_FALSE(CreateCard(path_, bigger, true, &error));
  EXPECT_EQ(error.status, CardFileStatus::kSystemError);
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(viewer->memorySize(), 0x1000u);
  viewer.reset();
  EXPECT_TRUE(CreateCard(path_, bigger, true, &error)) << error.reason;
}

}  // namespace
}  // namespace kestrun
