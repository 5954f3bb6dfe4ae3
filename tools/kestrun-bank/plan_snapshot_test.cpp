#include "tools/kestrun-bank/plan_snapshot.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/card_image.h"
#include "platform/temp_folder.h"
#include "tools/kestrun-bank/plan_snapshot_test_card.h"

namespace kestrun::banktool {
namespace {

std::vector<char> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A card of 0x1000000 words (32 MB of memory) with a few words written far
// apart: the snapshot reads back byte for byte as the card; it goes with its
// owner.
TEST(CardSnapshotTest, CopiesALargeCardExactly) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string image = folder.File("K");
  ASSERT_NO_FATAL_FAILURE(MakeFarApartCard(image));

  std::string error;
  std::unique_ptr<CardSnapshot> snapshot =
      CardSnapshot::Take(folder.path(), "K", &error);
  ASSERT_NE(snapshot, nullptr) << error;
  const std::string copy = snapshot->imagePath();
  EXPECT_NE(copy, image);
  EXPECT_EQ(ReadWhole(copy), ReadWhole(image));
  EXPECT_EQ(std::filesystem::file_size(copy), std::filesystem::file_size(image));

  const std::string snapshotFolder = snapshot->folder();
  snapshot.reset();
  EXPECT_FALSE(std::filesystem::exists(snapshotFolder));
}

TEST(CardSnapshotTest, RefusesNamesThatLeaveTheFolderAndMissingCards) {
  TempFolder folder;
  std::string error;
  for (const char* name : {"", ".", "..", "a/b", "missing"}) {
    SCOPED_TRACE(name);
    error.clear();
    EXPECT_EQ(CardSnapshot::Take(folder.path(), name, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

// A card that a loader holds may be changing: no snapshot of it. Once let
// go, it is copied, and the copy opens as a card while the card is held
// again.
TEST(CardSnapshotTest, RefusesACardInUseAndLeavesItFree) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string image = folder.File("K");
  CardFileError cardError;
  std::unique_ptr<CardImage> holder =
      CardImage::CreateBlank(image, 0x1000, &cardError);
  ASSERT_NE(holder, nullptr) << cardError.reason;
  std::string error;
  EXPECT_EQ(CardSnapshot::Take(folder.path(), "K", &error), nullptr);
  EXPECT_EQ(error, "card K is in use by another program");
  holder.reset();

  std::unique_ptr<CardSnapshot> snapshot =
      CardSnapshot::Take(folder.path(), "K", &error);
  ASSERT_NE(snapshot, nullptr) << error;
  // The snapshot's shared lock went with it: the card opens for use.
  holder = CardImage::OpenExclusive(image, &cardError);
  EXPECT_NE(holder, nullptr) << cardError.reason;
  EXPECT_NE(CardImage::OpenExclusive(snapshot->imagePath(), &cardError),
            nullptr)
      << cardError.reason;
}

}  // namespace
}  // namespace kestrun::banktool
