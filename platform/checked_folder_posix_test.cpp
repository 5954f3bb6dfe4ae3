// The checked folder on Linux: what it refuses to open, a folder swapped for
// a link after the check, and trust that follows the reference file's
// writers, with real user and group ids (as root; other runs skip those).
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/checked_folder.h"
#include "platform/temp_folder.h"

namespace kestrun {
namespace {

using ::testing::HasSubstr;

const std::vector<std::uint8_t> kBytes = {1, 2, 3, 4};

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs `body` in a child process as user `uid` with only the groups
// `groups` (the first its own); its exit status (0: all held).
int AsUser(uid_t uid, std::vector<gid_t> groups,
           const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 ||
        ::setresgid(groups[0], groups[0], groups[0]) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Two users of the system's user database who share their own group (the
// membership the trust check looks up for users other than the process's).
struct GroupMates {
  uid_t first = 0, second = 0;
  gid_t group = 0;
};
std::optional<GroupMates> FindGroupMates() {
  std::map<gid_t, std::vector<uid_t>> byGroup;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    if (entry->pw_uid != 0 && entry->pw_gid != 0)
      byGroup[entry->pw_gid].push_back(entry->pw_uid);
  }
  ::endpwent();
  for (const auto& [group, users] : byGroup) {
    if (users.size() >= 2) return GroupMates{users[0], users[1], group};
  }
  return std::nullopt;
}

class CheckedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    devices_ = temp_.path();
    folder_ = devices_ + "/.journal";
    image_ = devices_ + "/card";
    Put(image_, "image");
    ::chmod(image_.c_str(), 0644);
    ::chmod(devices_.c_str(), 0755);
  }
  std::unique_ptr<CheckedFolder> Open() {
    return OpenCheckedFolder(folder_, image_);
  }
  void Keep() {
    std::string reason;
    ASSERT_TRUE(Open()->Write("card", kBytes, &reason)) << reason;
  }

  TempFolder temp_;
  std::string devices_, folder_, image_;
};

TEST_F(CheckedFolderTest, WritesReadsAndRemovesAFile) {
  EXPECT_EQ(Open()->Read("card", 100).state, CheckedFile::State::kNone);
  EXPECT_FALSE(Open()->Exists("card"));
  Keep();
  const CheckedFile read = Open()->Read("card", 100);
  ASSERT_EQ(read.state, CheckedFile::State::kRead) << read.reason;
  EXPECT_EQ(read.bytes, kBytes);
  EXPECT_TRUE(Open()->Read("card", 3).bytes.empty());  // past the limit
  EXPECT_TRUE(Open()->Remove("card"));
  EXPECT_FALSE(Open()->Exists("card"));
  EXPECT_TRUE(Open()->Remove("card"));  // nothing there: nothing to do
  // Nothing else was left in the folder (the temporary is renamed).
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

// Anything but a regular file is refused without being opened: a FIFO with
// no writer would block an open for reading for ever.
TEST_F(CheckedFolderTest, AnythingButARegularFileIsRefusedUnopened) {
  Keep();
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"FIFO",
       [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       "it is a FIFO, not a regular file"},
      {"socket",
       [](const std::string& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                       p.c_str());
         const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address),
                                   sizeof address) == 0;
         ::close(fd);
         return bound;
       },
       "it is a socket, not a regular file"},
      {"folder",
       [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; },
       "it is a folder, not a regular file"},
      {"symbolic link",
       [](const std::string& p) {
         return ::symlink("/dev/zero", p.c_str()) == 0;
       },
       "it is a symbolic link"},
      {"character device (root only)",
       [](const std::string& p) {
         return ::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0;
       },
       "it is a character device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_ + "/other";
    std::filesystem::remove_all(path);
    if (!c.make(path)) continue;  // a device needs root
    const CheckedFile read = Open()->Read("other", 100);
    EXPECT_EQ(read.state, CheckedFile::State::kUntrusted);
    EXPECT_EQ(read.reason, c.reason);
    EXPECT_TRUE(Open()->Exists("other"));
  }
}

// The folder is opened once: a link put in its place afterwards leads the
// later steps nowhere; the file in the folder the link names stays.
TEST_F(CheckedFolderTest, AFolderSwappedForALinkAfterTheCheckLeadsNowhere) {
  Keep();
  const std::string elsewhere = devices_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  Put(elsewhere + "/card", "not the journal");
  std::unique_ptr<CheckedFolder> folder = Open();
  ASSERT_EQ(::rename(folder_.c_str(), (devices_ + "/moved").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), folder_.c_str()), 0);

  const CheckedFile read = folder->Read("card", 100);
  ASSERT_EQ(read.state, CheckedFile::State::kRead);
  EXPECT_EQ(read.bytes, kBytes);  // the opened folder's file
  EXPECT_TRUE(folder->Remove("card"));
  std::string reason;
  EXPECT_TRUE(folder->Write("new", kBytes, &reason)) << reason;
  EXPECT_EQ(std::filesystem::directory_iterator(elsewhere)->path().filename(),
            "card");
  EXPECT_TRUE(std::filesystem::exists(elsewhere + "/card"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/new"));

  // Opened again, the link is refused: nothing is read or made through it.
  EXPECT_EQ(Open()->Read("card", 100).reason,
            "its folder " + folder_ + " is a symbolic link");
  EXPECT_FALSE(Open()->Write("card", kBytes, &reason));
  EXPECT_EQ(reason, folder_ + " is a symbolic link");
  EXPECT_TRUE(Open()->Remove("card"));
  EXPECT_TRUE(std::filesystem::exists(elsewhere + "/card"));
}

// Trust follows the reference's writers: a table of owners and modes made
// by root with chown and chmod.
TEST_F(CheckedFolderTest, TrustFollowsWhoMayWriteTheReference) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  constexpr uid_t kOwner = 4201, kStranger = 4203;
  constexpr gid_t kGroup = 4301, kOtherGroup = 4302;
  struct Case {
    const char* name;
    mode_t image;
    uid_t fileOwner;
    gid_t fileGroup;
    mode_t file;
    mode_t folder;
    gid_t folderGroup;
    const char* distrust;  // empty: trusted
  };
  const Case cases[] = {
      {"the image's owner", 0644, kOwner, kOtherGroup, 0600, 0755, 0, ""},
      {"a stranger", 0664, kStranger, kGroup, 0600, 0755, 0,
       "it belongs to another user (uid 4203)"},
      {"a file its group may write, as the image", 0660, kOwner, kGroup, 0660,
       02775, kGroup, ""},
      {"a file another group may write", 0660, kOwner, kOtherGroup, 0660, 02775,
       kGroup, "other users can write it"},
      {"a file anyone may write", 0660, kOwner, kGroup, 0666, 0755, 0,
       "other users can write it"},
      {"a folder the image's writing group may change", 0660, kOwner, kGroup,
       0640, 02775, kGroup, ""},
      {"a folder its group may change, the image not", 0644, kOwner, kGroup,
       0640, 0775, kGroup, "other users can write into its folder"},
      {"a folder another group may change", 0660, kOwner, kGroup, 0640, 0775,
       kOtherGroup, "other users can write into its folder"},
      {"a folder anyone may change", 0660, kOwner, kGroup, 0640, 0777, kGroup,
       "other users can write into its folder"},
      {"a sticky folder anyone may change", 0660, kOwner, kGroup, 0640, 01777,
       kGroup, ""},
      {"an image anyone may write", 0666, kStranger, kOtherGroup, 0666, 0777,
       kOtherGroup, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    Keep();
    const std::string file = folder_ + "/card";
    ASSERT_EQ(::chown(image_.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(::chmod(image_.c_str(), c.image), 0);
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.file), 0);
    ASSERT_EQ(::chown(folder_.c_str(), 0, c.folderGroup), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), c.folder), 0);
    const CheckedFile read = Open()->Read("card", 100);
    if (*c.distrust == '\0') {
      EXPECT_EQ(read.state, CheckedFile::State::kRead) << read.reason;
    } else {
      EXPECT_EQ(read.state, CheckedFile::State::kUntrusted);
      EXPECT_THAT(read.reason, HasSubstr(c.distrust));
    }
  }
  // Without a reference only this user and root are trusted.
  const CheckedFile read = OpenCheckedFolder(folder_, "")->Read("card", 100);
  EXPECT_THAT(read.reason, HasSubstr("belongs to another user (uid 4203)"));
  // A second name (a hard link) is refused.
  std::filesystem::remove_all(folder_);
  Keep();
  ASSERT_EQ(::link((folder_ + "/card").c_str(), (folder_ + "/twin").c_str()),
            0);
  EXPECT_EQ(Open()->Read("card", 100).reason,
            "it has another name (a hard link)");
}

// Users who share a card through a group share its journals: the folder is
// made as the devices folder is (its group, set-group-id, group-writable),
// one member's journal is read and removed by another, and a user outside
// the group neither reads it nor has one read. The two members are users of
// the system's database (their own group their membership), as another
// user's membership is looked up there.
TEST_F(CheckedFolderTest, UsersSharingTheCardThroughAGroupShareItsFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const std::optional<GroupMates> mates = FindGroupMates();
  if (!mates) GTEST_SKIP() << "no two users of the system share a group";
  const uid_t kAlice = mates->first, kBob = mates->second;
  const gid_t kAudio = mates->group;
  constexpr uid_t kStranger = 4213;
  constexpr gid_t kOwn = 4312;
  ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(devices_.c_str(), 0, kAudio), 0);
  ASSERT_EQ(::chmod(devices_.c_str(), 02775), 0);
  ASSERT_EQ(::chown(image_.c_str(), 0, kAudio), 0);
  ASSERT_EQ(::chmod(image_.c_str(), 0660), 0);

  EXPECT_EQ(AsUser(kAlice, {kOwn, kAudio},
                   [&] {
                     std::string reason;
                     return Open()->Write("card", kBytes, &reason) ? 0 : 1;
                   }),
            0);
  struct stat status {};
  ASSERT_EQ(::stat(folder_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 02775u);
  EXPECT_EQ(status.st_gid, kAudio);
  ASSERT_EQ(::stat((folder_ + "/card").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kAlice);
  EXPECT_EQ(status.st_gid, kAudio);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  // Someone outside the group: not readable to them, nothing written.
  EXPECT_EQ(AsUser(kStranger, {kStranger},
                   [&] {
                     std::string reason;
                     return Open()->Read("card", 100).state ==
                                        CheckedFile::State::kUnreadable &&
                                    !Open()->Write("card", kBytes, &reason)
                                ? 0
                                : 1;
                   }),
            0);
  // Bob, a member, reads Alice's journal, removes it and keeps his own.
  EXPECT_EQ(AsUser(kBob, {kOwn, kAudio},
                   [&] {
                     const CheckedFile read = Open()->Read("card", 100);
                     if (read.state != CheckedFile::State::kRead ||
                         read.bytes != kBytes) {
                       return 1;
                     }
                     std::string reason;
                     return Open()->Remove("card") &&
                                    Open()->Write("card", kBytes, &reason)
                                ? 0
                                : 2;
                   }),
            0);
  ASSERT_EQ(::stat((folder_ + "/card").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kBob);
  // A file a stranger put there (as root could) is never trusted.
  ASSERT_EQ(::chown((folder_ + "/card").c_str(), kStranger, kAudio), 0);
  EXPECT_EQ(AsUser(kBob, {kOwn, kAudio},
                   [&] {
                     return Open()->Read("card", 100).state ==
                                    CheckedFile::State::kUntrusted
                                ? 0
                                : 1;
                   }),
            0);
}

}  // namespace
}  // namespace kestrun
