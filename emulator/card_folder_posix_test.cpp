/*
 * Checks on Linux the folder DevicesFolder picks, how CardImagePath joins it with a name, and that
 * a colon is accepted.
 */
#include <gtest/gtest.h>

#include "emulator/card_folder.h"
#include "platform/environment.h"

namespace kestrun {
namespace {

TEST(CardFolderTest, FolderFromTheEnvironment) {
  SetEnvironmentValue("KESTRUN_DEVICES", "/srv/cards");
  EXPECT_EQ(DevicesFolder(), "/srv/cards");
  EXPECT_EQ(CardImagePath(DevicesFolder(), "c"), "/srv/cards/c");
  SetEnvironmentValue("KESTRUN_DEVICES", "");
  EXPECT_EQ(DevicesFolder(), "/var/lib/kestrun/devices");
  // Unset makes getenv return null, a different branch from the empty string above; clearing also
  // keeps the value from later tests.
  ClearEnvironmentValue("KESTRUN_DEVICES");
  EXPECT_EQ(DevicesFolder(), "/var/lib/kestrun/devices");
  EXPECT_EQ(CardImagePath("/srv/cards/", "c"), "/srv/cards/c");
}

// A colon is an ordinary character of a Linux file name.
TEST(CardFolderTest, ColonIsPlainOnLinux) {
  EXPECT_TRUE(IsPlainCardName("card:1"));
}

}  // namespace
}  // namespace kestrun
