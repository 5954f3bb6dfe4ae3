/*
 * Checks the name rules and the fallback to the default folder, using only expectations that hold
 * on every system.
 */
#include "emulator/card_folder.h"

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace kestrun {
namespace {

TEST(CardFolderTest, PlainNamesOnly) {
  // "..a" and "a.." pass because dots are refused only as the whole name.
  for (const char* name :
       {"Korel40-0", "card", "a.img", "..a", "a..", " ", "-"})
    EXPECT_TRUE(IsPlainCardName(name)) << name;
  for (const char* name :
       {"", ".", "..", "a/b", "/a", "a/", "a\\b", "\\", "../a"})
    EXPECT_FALSE(IsPlainCardName(name)) << name;
  // The length 3 keeps the NUL in the view; without it the view would end at "a", a plain name.
  EXPECT_FALSE(IsPlainCardName(std::string_view("a\0b", 3)));
}

// An empty KESTRUN_DEVICES counts as unset, on both systems.
TEST(CardFolderTest, EmptyOrUnsetVariableGivesTheDefaultFolder) {
  SetEnvironmentValue(kDevicesFolderVariable, "");
  EXPECT_EQ(DevicesFolder(), DefaultDevicesFolder());
  ClearEnvironmentValue(kDevicesFolderVariable);
  EXPECT_EQ(DevicesFolder(), DefaultDevicesFolder());
  EXPECT_FALSE(DefaultDevicesFolder().empty());
}

}  // namespace
}  // namespace kestrun
