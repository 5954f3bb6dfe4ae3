#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/temp_folder.h"
#include "platform/durable_file.h"

namespace kestrun {
namespace {

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

TEST(DurableFilePosixTest, TheModeIsSetExactlyWhateverTheUmask) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  const mode_t umask = ::umask(077);
  for (const std::uint32_t mode : {0644u, 0600u, 0664u, 02660u}) {
    DurableReplacement how;
    how.mode = mode;
    ASSERT_TRUE(ReplaceFileDurably(temp.File("f"), "x", 1, how).ok());
    EXPECT_EQ(StatusOf(temp.File("f")).st_mode & 07777, mode);
  }
  ::umask(umask);
}

TEST(DurableFilePosixTest, ASymbolicLinkAtTheTargetIsReplacedNotFollowed) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  ASSERT_TRUE(ReplaceFileDurably(temp.File("real"), "old", 3, {}).ok());
  ASSERT_EQ(::symlink("real", temp.File("link").c_str()), 0);
  ASSERT_TRUE(ReplaceFileDurably(temp.File("link"), "new", 3, {}).ok());
  EXPECT_TRUE(S_ISREG(StatusOf(temp.File("link")).st_mode));
  EXPECT_EQ(StatusOf(temp.File("real")).st_size, 3);
}

TEST(DurableFilePosixTest, TheOwnerAskedForIsGivenWhereTheProcessMay) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  DurableReplacement how;
  how.owner = FileOwner{4321, 8765};
  const DurableWrite written = ReplaceFileDurably(temp.File("f"), "x", 1, how);
  if (::geteuid() == 0) {
    ASSERT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(StatusOf(temp.File("f")).st_uid, 4321u);
    EXPECT_EQ(StatusOf(temp.File("f")).st_gid, 8765u);
  } else {
    EXPECT_EQ(written.failed, DurableStep::kOwner);
    EXPECT_EQ(written.error, EPERM);
    EXPECT_NE(::access(temp.File("f").c_str(), F_OK), 0);
  }
}

}  // namespace
}  // namespace kestrun
