#include <gtest/gtest.h>

#include "emulator/card_folder.h"
#include "platform/environment.h"

namespace kestrun {
namespace {

TEST(CardFolderWin32Test, DefaultFolderIsUnderProgramData) {
  SetEnvironmentValue("ProgramData", "D:\\Shared");
  EXPECT_EQ(DefaultDevicesFolder(), "D:\\Shared\\Kestrun\\devices");
  SetEnvironmentValue("KESTRUN_DEVICES", "C:\\cards");
  EXPECT_EQ(DevicesFolder(), "C:\\cards");
  ClearEnvironmentValue("KESTRUN_DEVICES");
  EXPECT_EQ(DevicesFolder(), "D:\\Shared\\Kestrun\\devices");
}

TEST(CardFolderWin32Test, PathsJoinWithEitherSeparator) {
  EXPECT_EQ(CardImagePath("C:\\cards", "c"), "C:\\cards\\c");
  EXPECT_EQ(CardImagePath("C:\\cards\\", "c"), "C:\\cards\\c");
  EXPECT_EQ(CardImagePath("C:/cards/", "c"), "C:/cards/c");
}

// A colon names a drive ("C:x") or a stream of another file ("a:b"), so
// such a name could reach a file outside the devices folder.
TEST(CardFolderWin32Test, ColonIsRefused) {
  for (const char* name : {"C:card", "card:stream", ":"})
    EXPECT_FALSE(IsPlainCardName(name)) << name;
}

}  // namespace
}  // namespace kestrun
