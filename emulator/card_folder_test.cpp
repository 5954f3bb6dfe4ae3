#include "emulator/card_folder.h"

#include <stdlib.h>
#include <gtest/gtest.h>

namespace kestrun {
namespace {

TEST(CardFolderTest, PlainNamesOnly) {
  for (const char* name :
       {"Korel40-0", "card", "a.img", "..a", "a..", " ", "-"})
    EXPECT_TRUE(IsPlainCardName(name)) << name;
  for (const char* name :
       {"", ".", "..", "a/b", "/a", "a/", "a\\b", "\\", "../a"})
    EXPECT_FALSE(IsPlainCardName(name)) << name;
  EXPECT_FALSE(IsPlainCardName(std::string_view("a\0b", 3)));
}

TEST(CardFolderTest, FolderFromTheEnvironment) {
  ::setenv("KESTRUN_DEVICES", "/srv/cards", 1);
  EXPECT_EQ(DevicesFolder(), "/srv/cards");
  EXPECT_EQ(CardImagePath(DevicesFolder(), "c"), "/srv/cards/c");
  ::setenv("KESTRUN_DEVICES", "", 1);
  EXPECT_EQ(DevicesFolder(), "/var/lib/kestrun/devices");
  ::unsetenv("KESTRUN_DEVICES");
  EXPECT_EQ(DevicesFolder(), "/var/lib/kestrun/devices");
  EXPECT_EQ(CardImagePath("/srv/cards/", "c"), "/srv/cards/c");
}

}  // namespace
}  // namespace kestrun
