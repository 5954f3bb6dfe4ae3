// SystemRegistry() on Windows: values that the system's own calls write
// under a scratch key of HKEY_LOCAL_MACHINE come back through the Registry
// interface as the loader reads them.
#include "platform/windows_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_store_testing.h"

namespace kestrun {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using fixtures::Open;
using fixtures::Query;
using fixtures::Text;
using fixtures::ValueNames;

::HKEY SystemLocalMachine() {
  // The cast goes through the signed 32-bit LONG first, so that widening to ULONG_PTR copies the
  // sign bit: a 64-bit build gets 0xFFFFFFFF80000002, not 0x0000000080000002.
  return reinterpret_cast<::HKEY>(
      static_cast<ULONG_PTR>(static_cast<::LONG>(0x80000002)));
}

// Deletes PATH below PARENT with every key below it, as RegDeleteTreeA
// does, with calls that Windows XP has too. False when it is still there.
bool DeleteKeyTree(::HKEY parent, const std::string& path) {
  ::HKEY key = nullptr;
  if (::RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ | KEY_WRITE, &key) !=
      ERROR_SUCCESS)
    return true;
  bool emptied = true;
  char name[256];
  for (;;) {
    ::DWORD length = sizeof name;
    if (::RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS)
      break;
    if (!DeleteKeyTree(key, name)) {
      emptied = false;
      break;
    }
  }
  ::RegCloseKey(key);
  return emptied && ::RegDeleteKeyA(parent, path.c_str()) == ERROR_SUCCESS;
}

// A key of its own under HKLM\SOFTWARE for each test, written with advapi32
// and deleted with everything below it at the end.
class SystemRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = "SOFTWARE\\Kestrun registry test " +
            std::to_string(::GetCurrentProcessId());
    DeleteKeyTree(SystemLocalMachine(), path_);
    ASSERT_EQ(Create(path_, &key_), LONG(ERROR_SUCCESS));
  }
  void TearDown() override {
    if (key_ != nullptr) ::RegCloseKey(key_);
    DeleteKeyTree(SystemLocalMachine(), path_);
  }

  // RegCreateKeyExA also makes the missing keys along the path, so one call can build several
  // levels. The status goes back to the caller because ASSERT_EQ works only in functions returning
  // void.
  static LONG Create(const std::string& path, ::HKEY* key) {
    return ::RegCreateKeyExA(SystemLocalMachine(), path.c_str(), 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             key, nullptr);
  }
  // A text value as regedit stores it: with its NUL.
  static void SetText(::HKEY key, const char* name, const std::string& text) {
    // The size counts the NUL that c_str() guarantees: the 17 characters of C:\banks\demo.bnk are
    // stored as 18 bytes, and an empty text as one.
    ASSERT_EQ(::RegSetValueExA(key, name, 0, REG_SZ,
                               reinterpret_cast<const ::BYTE*>(text.c_str()),
                               static_cast<::DWORD>(text.size() + 1)),
              LONG(ERROR_SUCCESS));
  }
  // Stores the number's four bytes as they lie in memory, low byte first on Windows.
  static void SetNumber(::HKEY key, const char* name, ::DWORD number) {
    ASSERT_EQ(::RegSetValueExA(key, name, 0, REG_DWORD,
                               reinterpret_cast<const ::BYTE*>(&number),
                               sizeof number),
              LONG(ERROR_SUCCESS));
  }
  // The result is relative to HKEY_LOCAL_MACHINE, as path_ is, so it suits both Create and the
  // opens through the interface.
  std::string Below(const std::string& name) const {
    return path_ + "\\" + name;
  }

  std::string path_;
  ::HKEY key_ = nullptr;
};

TEST_F(SystemRegistryTest, ValuesComeBackWithTheirTypesAndData) {
  SetText(key_, "Sound", "C:\\banks\\demo.bnk");
  SetText(key_, "Empty", "");
  SetNumber(key_, "Start", 0x01020304);
  Registry& registry = SystemRegistry();

  fixtures::ValueRead sound = Query(registry, path_.c_str(), "Sound");
  EXPECT_EQ(sound.status, LONG(ERROR_SUCCESS));
  EXPECT_EQ(sound.type, REG_SZ);
  EXPECT_EQ(sound.data, Text("C:\\banks\\demo.bnk"));

  EXPECT_EQ(Query(registry, path_.c_str(), "Empty").data, Text(""));

  // Written as "Start" and asked for as "START": value names match without regard to case.
  fixtures::ValueRead start = Query(registry, path_.c_str(), "START");
  EXPECT_EQ(start.status, LONG(ERROR_SUCCESS));
  EXPECT_EQ(start.type, REG_DWORD);
  // 0x01020304 comes back low byte first; the interface hands over raw bytes and leaves the
  // decoding to its caller.
  EXPECT_EQ(start.data, (std::vector<BYTE>{0x04, 0x03, 0x02, 0x01}));

  // Size and type alone, as a caller sizing its buffer asks.
  HKEY key = Open(registry, path_.c_str());
  ASSERT_NE(key, 0u);
  DWORD type = 0;
  DWORD size = 0;
  // With a null data pointer the call succeeds instead of reporting ERROR_MORE_DATA, although the
  // size passed in is 0.
  EXPECT_EQ(registry.RegQueryValueExA(key, "Sound", &type, nullptr, &size),
            LONG(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_SZ);
  // 17 characters and the NUL.
  EXPECT_EQ(size, 18u);
  EXPECT_EQ(registry.RegCloseKey(key), LONG(ERROR_SUCCESS));
}

// The registry's own order, whatever it is: Windows lists values in the
// order they were written, Wine sorted by name. The interface passes that
// order on unchanged, every value once.
TEST_F(SystemRegistryTest, EnumerationGivesTheRegistrysOwnOrder) {
  // The names are written neither in sorted order nor in its reverse by accident of one pair:
  // sorting would put "alpha" first, writing order puts it last, so the two orders can be told
  // apart.
  SetText(key_, "Korel40-1", "");
  SetText(key_, "Korel40-0", "");
  SetNumber(key_, "alpha", 1);
  std::vector<std::string> system;
  for (::DWORD index = 0;; ++index) {
    // Buffer and size are set up anew in each pass, since a successful call replaces the size with
    // the length of the name it found.
    char name[64];
    ::DWORD size = sizeof name;
    // Any failure ends the loop, not just the end of the list; the check of the three names below
    // shows whether it stopped too early.
    if (::RegEnumValueA(key_, index, name, &size, nullptr, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS)
      break;
    // The size returned leaves out the NUL, so it is the string's length as it stands.
    system.emplace_back(name, size);
  }
  // First the contents without regard to order, then the exact sequence against what the interface
  // lists.
  EXPECT_THAT(system,
              UnorderedElementsAre("Korel40-1", "Korel40-0", "alpha"));
  EXPECT_EQ(ValueNames(SystemRegistry(), path_.c_str()), system);
}

TEST_F(SystemRegistryTest, BuffersTooSmallGiveMoreData) {
  SetText(key_, "Korel40-0", "C:\\banks\\demo.bnk");
  Registry& registry = SystemRegistry();
  HKEY key = Open(registry, path_.c_str());
  ASSERT_NE(key, 0u);

  // The name's nine characters fit, its NUL does not.
  char name[9];
  // On the way in the size is the buffer's capacity and must leave room for the NUL; after a
  // success it is the length without it.
  DWORD nameSize = sizeof name;
  EXPECT_EQ(registry.RegEnumValueA(key, 0, name, &nameSize),
            LONG(ERROR_MORE_DATA));
  char whole[10];
  nameSize = sizeof whole;
  EXPECT_EQ(registry.RegEnumValueA(key, 0, whole, &nameSize),
            LONG(ERROR_SUCCESS));
  EXPECT_EQ(nameSize, 9u);
  EXPECT_EQ(std::string(whole), "Korel40-0");
  // The successful call left 9 here, so the full capacity is given again. Index 1 lies just past
  // the key's single value.
  nameSize = sizeof whole;
  EXPECT_EQ(registry.RegEnumValueA(key, 1, whole, &nameSize),
            LONG(ERROR_NO_MORE_ITEMS));

  // The data's 17 characters fit, its NUL does not: the size needed comes
  // back with the failure.
  BYTE data[17];
  DWORD type = 0;
  DWORD dataSize = sizeof data;
  EXPECT_EQ(registry.RegQueryValueExA(key, "Korel40-0", &type, data, &dataSize),
            LONG(ERROR_MORE_DATA));
  // Unlike the enumeration, which hands back a size only on success, the query passes size and
  // type on with ERROR_MORE_DATA too, so a caller can allocate 18 bytes and ask again.
  EXPECT_EQ(dataSize, 18u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(Query(registry, path_.c_str(), "Korel40-0", 18).status,
            LONG(ERROR_SUCCESS));
  registry.RegCloseKey(key);
}

TEST_F(SystemRegistryTest, MissingKeysAndValues) {
  Registry& registry = SystemRegistry();
  // A nonzero start value, so that the 0 checked below can only have been written by the failed
  // open.
  HKEY key = 7;
  EXPECT_EQ(registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                   Below("Missing").c_str(), 0, KEY_READ,
                                   &key),
            LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(key, 0u);
  // Here the key exists and only the value is missing; the status is the same as for a missing
  // key.
  EXPECT_EQ(Query(registry, path_.c_str(), "Sound").status,
            LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_THAT(ValueNames(registry, path_.c_str()), ElementsAre());
}

TEST_F(SystemRegistryTest, KeysOpenBelowAnOpenKeyAsTheLoaderOpensThem) {
  ::HKEY devices = nullptr;
  // Parameters and Device0 do not exist yet; this one call makes them along with Devices.
  ASSERT_EQ(Create(Below("Parameters\\Device0\\Devices"), &devices),
            LONG(ERROR_SUCCESS));
  SetText(devices, "Korel40-0", "");
  ::RegCloseKey(devices);

  Registry& registry = SystemRegistry();
  // Lower case here and upper case in the next open, while the keys were created in mixed case:
  // key names match without regard to case as well.
  HKEY parameters = Open(registry, Below("parameters").c_str());
  ASSERT_NE(parameters, 0u);
  HKEY below = 0;
  // The root is now an opened handle rather than HKEY_LOCAL_MACHINE, so it must reach the system
  // unchanged and the path is taken relative to it.
  ASSERT_EQ(registry.RegOpenKeyExA(parameters, "DEVICE0\\Devices", 0,
                                   KEY_READ, &below),
            LONG(ERROR_SUCCESS));
  char name[32];
  DWORD size = sizeof name;
  EXPECT_EQ(registry.RegEnumValueA(below, 0, name, &size),
            LONG(ERROR_SUCCESS));
  EXPECT_EQ(std::string(name, size), "Korel40-0");
  EXPECT_EQ(registry.RegCloseKey(below), LONG(ERROR_SUCCESS));
  EXPECT_EQ(registry.RegCloseKey(parameters), LONG(ERROR_SUCCESS));
}

TEST_F(SystemRegistryTest, EveryCallReadsTheRegistryAsItIsNow) {
  Registry& registry = SystemRegistry();
  EXPECT_EQ(Query(registry, path_.c_str(), "Sound").status,
            LONG(ERROR_FILE_NOT_FOUND));
  // Written through key_, a handle the interface knows nothing of, between two queries for the
  // same name: a remembered miss would make the next check fail.
  SetText(key_, "Sound", "ROM");
  EXPECT_EQ(Query(registry, path_.c_str(), "Sound").data, Text("ROM"));
  EXPECT_EQ(&SystemRegistry(), &registry);
}

}  // namespace
}  // namespace kestrun
