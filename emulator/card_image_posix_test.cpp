#include <gtest/gtest.h>

#include "emulator/card_files.h"
#include "emulator/card_image.h"
#include "emulator/card_image_test_fixture.h"

namespace kestrun {
namespace {

// Linux replaces a file that a viewer has mapped; the viewer keeps the old
// one.
TEST_F(CardImageTest, ViewerKeepsReadingTheCardItOpenedWhenItIsReplaced) {
  auto viewer = CardImage::OpenReadOnly(path_, nullptr);
  ASSERT_NE(viewer, nullptr);
  CardLayout bigger = SmallLayout();
  bigger.memorySize = 0x2000;
  bigger.table.back().address = 0x2000;
  ASSERT_TRUE(CreateCard(path_, bigger, true, nullptr));
  EXPECT_EQ(viewer->memorySize(), 0x1000u);
  EXPECT_EQ(viewer->Word(0x800 + 3 * 4 + 1), 0x1000);  // old end marker
}

}  // namespace
}  // namespace kestrun
