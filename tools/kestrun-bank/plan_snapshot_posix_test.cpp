#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/temp_folder.h"
#include "tools/kestrun-bank/plan_snapshot.h"
#include "tools/kestrun-bank/plan_snapshot_test_card.h"

namespace kestrun::banktool {
namespace {

// Where the file system keeps holes, a snapshot of a large card with a few
// words written far apart takes the room of what the card holds, not of its
// size.
TEST(CardSnapshotTest, CopiesALargeCardSparsely) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string image = folder.File("K");
  ASSERT_NO_FATAL_FAILURE(MakeFarApartCard(image));
  std::string error;
  std::unique_ptr<CardSnapshot> snapshot =
      CardSnapshot::Take(folder.path(), "K", &error);
  ASSERT_NE(snapshot, nullptr) << error;
  struct stat info {};
  ASSERT_EQ(::stat(snapshot->imagePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_size, std::filesystem::file_size(image));
  EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, 4u << 20);
}

}  // namespace
}  // namespace kestrun::banktool
