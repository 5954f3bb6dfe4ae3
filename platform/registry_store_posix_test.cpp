// The configuration store where only Linux can show it: files that open but
// cannot be read as a configuration, and the process's store chosen by the
// environment.
#include <stdlib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/registry.h"
#include "platform/registry_store.h"
#include "platform/registry_store_testing.h"

namespace kestrun {
namespace {

using fixtures::kHeader;
using fixtures::kLoaderConfiguration;
using fixtures::LoadCapturing;
using fixtures::Query;
using fixtures::TempDir;
using fixtures::Text;

TEST(RegistryStoreTest, UnreadableFiles) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string line;
    int systemError;
  } cases[] = {
      {dir.path() + "/missing.reg",
       "kestrun: " + dir.path() +
           "/missing.reg: cannot open: " + std::strerror(ENOENT) + "\n",
       ENOENT},
      {dir.path(),
       "kestrun: " + dir.path() + ": cannot read: " + std::strerror(EISDIR) +
           "\n",
       EISDIR},
      {"/dev/zero",
       "kestrun: /dev/zero: file is larger than " +
           std::to_string(kMaxRegistryFileBytes) + " bytes\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RegistryStore store;
    EXPECT_EQ(LoadCapturing(c.path, &store), c.line);
    EXPECT_TRUE(store.IsEmpty());
    RegistryFault fault;
    RegistryStore::Read(c.path, &fault);
    EXPECT_EQ(fault.line, 0);
    EXPECT_EQ(fault.systemError, c.systemError);
  }
}


TEST(RegistryStoreTest, SystemRegistryReadsItsFileOnce) {
  TempDir dir;
  std::string path =
      dir.Write("registry.reg", std::string(kHeader) + kLoaderConfiguration);
  ASSERT_EQ(setenv("KESTRUN_REGISTRY", path.c_str(), 1), 0);
  Registry& registry = SystemRegistry();
  EXPECT_EQ(Query(registry, "SOFTWARE\\Zorvex", "Sound").data,
            Text("/path/to/demo.bnk"));
  // Later changes to the file are not seen: the store is read on first use
  // only.
  dir.Write("registry.reg",
            std::string(kHeader) +
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"ROM\"\n");
  EXPECT_EQ(&SystemRegistry(), &registry);
  EXPECT_EQ(Query(SystemRegistry(), "SOFTWARE\\Zorvex", "Sound").data,
            Text("/path/to/demo.bnk"));
  unsetenv("KESTRUN_REGISTRY");
}


}  // namespace
}  // namespace kestrun
