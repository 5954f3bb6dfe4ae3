// The configuration writer where only Linux can show it: links, and the
// temporaries that killed writers leave beside the file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/configuration_write.h"
#include "platform/registry_store_testing.h"
#include "platform/registry_test_text.h"

namespace kestrun {
namespace {

using fixtures::ReadAll;
using fixtures::TempDir;
using ::testing::HasSubstr;

// KESTRUN_REGISTRY set to `path` for the test's writes.
class ConfigurationWriteTest : public ::testing::Test {
 protected:
  void Choose(const std::string& path) {
    ASSERT_EQ(setenv("KESTRUN_REGISTRY", path.c_str(), 1), 0);
  }
  void TearDown() override { unsetenv("KESTRUN_REGISTRY"); }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  TempDir dir_;
};

TEST_F(ConfigurationWriteTest, ALinkToNothingIsRefusedNamingItsTarget) {
  const std::string link = dir_.path() + "/registry.reg";
  const std::string target = dir_.path() + "/gone.reg";
  std::filesystem::create_symlink(target, link);
  Choose(link);
  for (const bool card : {false, true}) {
    SCOPED_TRACE(card ? "card" : "bank");
    const ConfigurationWrite written =
        card ? WriteConfiguredCard("K0") : WriteConfiguredBank("/b.bnk");
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.error, "cannot write " + link +
                                 ": it is a symbolic link to " + target +
                                 ", which does not exist; make that file, or "
                                 "point KESTRUN_REGISTRY at the configuration "
                                 "itself");
    EXPECT_EQ(std::filesystem::read_symlink(link), target);
    EXPECT_EQ(Entries(), std::set<std::string>{"registry.reg"});
  }
}

TEST_F(ConfigurationWriteTest, TemporariesOfEndedWritersAreRemovedAndNoOthers) {
  const std::string config = dir_.Write(
      "registry.reg", fixtures::Configuration("K0", "/a.bnk"));
  Choose(config);
  // A process id that no longer runs: a child that has ended and was waited
  // for.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string ended = ".kestrun-registry-" + std::to_string(child);
  const std::string old = ".kestrun-registry-Qx9Zt2";
  dir_.Write(ended + "-aB3dE9", "left by a killed run");
  dir_.Write(old, "left by an earlier version, long ago");
  const std::string oldPath = dir_.path() + "/" + old;
  const struct timespec hourAgo[2] = {{time(nullptr) - 3600, 0},
                                      {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, oldPath.c_str(), hourAgo, 0), 0);
  const std::set<std::string> kept = {
      "registry.reg",
      ".kestrun-registry-1-aB3dE9",        // its writer (init) runs
      ".kestrun-registry-Rr7Yy1",          // an earlier version's, recent
      ended + "-aB3dE",                    // not the pattern: five letters
      ended + "-link12",                   // a link, not a file
      ended + "-fold12",                   // a folder
      ".kestrun-registry-x-aB3dE9",        // not a process id
  };
  dir_.Write(".kestrun-registry-1-aB3dE9", "x");
  dir_.Write(".kestrun-registry-Rr7Yy1", "x");
  dir_.Write(ended + "-aB3dE", "x");
  dir_.Write(".kestrun-registry-x-aB3dE9", "x");
  std::filesystem::create_symlink(config, dir_.path() + "/" + ended + "-link12");
  std::filesystem::create_directory(dir_.path() + "/" + ended + "-fold12");
  std::set<std::string> expected = kept;
  if (geteuid() == 0) {
    // Another user's temporary stays whatever its name.
    const std::string theirs = ended + "-th31r5";
    dir_.Write(theirs, "x");
    ASSERT_EQ(chown((dir_.path() + "/" + theirs).c_str(), 65534, 65534), 0);
    expected.insert(theirs);
  }

  const ConfigurationWrite written = WriteConfiguredBank("/b.bnk");
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_EQ(Entries(), expected);
  EXPECT_EQ(ReadAll(config), fixtures::Configuration("K0", "/b.bnk"));
}

TEST_F(ConfigurationWriteTest, TheCardIsTheDevicesKeysOnlyValue) {
  const std::string config = dir_.Write(
      "registry.reg", fixtures::Configuration("K0", "/a.bnk"));
  Choose(config);
  ConfigurationWrite written = WriteConfiguredCard("K7");
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_EQ(ReadAll(config), fixtures::Configuration("K7", "/a.bnk"));
  for (const std::string& name : {std::string(), std::string(259, 'k')}) {
    written = WriteConfiguredCard(name);
    EXPECT_FALSE(written.ok);
    EXPECT_THAT(written.error, HasSubstr("cannot name card"));
  }
  EXPECT_EQ(ReadAll(config), fixtures::Configuration("K7", "/a.bnk"));
  EXPECT_EQ(CardConfigurationPlace(), config);
}

}  // namespace
}  // namespace kestrun
