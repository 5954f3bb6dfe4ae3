#include "platform/process.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

TEST(ExecutableBaseNameTest, DropsTheFoldersAndTheExtension) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"/usr/local/bin/kestrun", "kestrun"},
      {"kestrun", "kestrun"},
      {"C:/Program Files/Kestrun/Kestrun.exe", "Kestrun"},
      {"C:\\Program Files\\Kestrun\\kestrun.exe", "kestrun"},
      {"Z:\\work\\build-windows\\bin/kestrun.exe", "kestrun"},
      {"/opt/kestrun.v2/kestrun", "kestrun"},
      {"./kestrun.tar.gz", "kestrun.tar"},
      {"/bin/.hidden", ".hidden"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExecutableBaseName(c.path), c.name) << c.path;
  }
}

}  // namespace
}  // namespace kestrun
