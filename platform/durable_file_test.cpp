#include "platform/durable_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/temp_folder.h"
#include "platform/file.h"

namespace kestrun {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

DurableWrite Replace(const std::string& path, const std::string& bytes,
                     const DurableReplacement& how = {}) {
  return ReplaceFileDurably(path, bytes.data(), bytes.size(), how);
}

TEST(DurableFileTest, ReplacesOrMakesTheFileAndLeavesNoTemporary) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string path = temp.File("settings");
  for (const std::string& bytes : {std::string("first\n"), std::string(),
                                   std::string(200000, 'x')}) {
    const DurableWrite written = Replace(path, bytes);
    ASSERT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(Contents(path), bytes);
    EXPECT_EQ(Names(temp.path()), std::set<std::string>{"settings"});
  }
}

TEST(DurableFileTest, AFailedMoveLeavesTheTargetAndNoTemporary) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  // A folder in the target's place: nothing can be renamed over it.
  const std::string path = temp.File("target");
  std::filesystem::create_directory(path);
  Put(temp.File("target") + PathSeparator() + "inside", "kept");
  DurableReplacement how;
  how.temporaryPrefix = ".test-";
  const DurableWrite written = Replace(path, "new", how);
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(written.failed, DurableStep::kMove);
  EXPECT_EQ(Names(temp.path()), std::set<std::string>{"target"});
  EXPECT_EQ(Contents(path + PathSeparator() + "inside"), "kept");
}

TEST(DurableFileTest, AMissingFolderFailsAtCreation) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  const DurableWrite written = Replace(
      temp.File("missing") + PathSeparator() + "file", "bytes");
  EXPECT_EQ(written.failed, DurableStep::kCreate);
  EXPECT_EQ(written.error, ENOENT);
}

}  // namespace
}  // namespace kestrun
