#include "platform/ui/progress_window.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

// The bar as the common control keeps it, which the text and Qt backends
// keep themselves (the Win32 one is the control).
TEST(BarStateTest, BoundsAreCutToSigned16BitsAndThePositionKeptInside) {
  BarState bar;
  EXPECT_EQ(bar, (BarState{0, 100, 0}));
  bar.SetRange(-70000, 70000);  // 0xFFFEEE90 and 0x00011170
  EXPECT_EQ(bar, (BarState{-4464, 4464, 0}));
  BarState high;
  high.SetRange(0, 40000);  // 0x9C40 read back as a signed 16-bit number
  EXPECT_EQ(high, (BarState{0, -25536, -25536}));

  BarState steps;
  steps.SetRange(0, 5);
  EXPECT_EQ(steps.SetPos(3), 0);
  EXPECT_EQ(steps.SetPos(9), 3);
  EXPECT_EQ(steps.position, 5);  // held at the upper bound
  steps.SetPos(-2);
  EXPECT_EQ(steps.position, 0);
  steps.SetRange(2, 4);  // a narrower range moves the position into it
  EXPECT_EQ(steps.position, 2);
}

TEST(BarStateTest, SetPosGivesTheLow16BitsOfThePreviousPosition) {
  BarState bar;
  bar.SetRange(-10, 10);
  bar.SetPos(-5);
  EXPECT_EQ(bar.SetPos(0), 0xFFFB);  // -5 in 16 bits
}

}  // namespace
}  // namespace kestrun
