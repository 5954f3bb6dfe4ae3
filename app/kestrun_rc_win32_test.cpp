// kestrun.rc's version resource, read back from this program's own
// resources (the test program holds kestrun.rc as kestrun.exe does),
// carries the project's version, and the manifest is there.
#include "platform/windows_api.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrun {
namespace {

// The bytes of resource `id` of `type` in this program.
std::vector<std::uint8_t> OwnResource(const char* type, int id) {
  ::HMODULE module = ::GetModuleHandleA(nullptr);
  ::HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(id), type);
  if (found == nullptr) return {};
  ::HGLOBAL loaded = ::LoadResource(module, found);
  const auto* bytes = static_cast<const std::uint8_t*>(::LockResource(loaded));
  if (bytes == nullptr) return {};
  return std::vector<std::uint8_t>(bytes,
                                   bytes + ::SizeofResource(module, found));
}

TEST(KestrunRcTest, TheVersionIsTheProjectsAndTheManifestIsThere) {
  std::vector<std::uint8_t> version =
      OwnResource(MAKEINTRESOURCEA(16) /* RT_VERSION */, 1);
  ASSERT_FALSE(version.empty());
  // The wide query: it reads the resource as it is, where the narrow one
  // would convert it into room beyond it.
  for (const char* name : {"FileVersion", "ProductVersion", "ProductName"}) {
    std::string query = std::string("\\StringFileInfo\\040904b0\\") + name;
    std::wstring wideQuery(query.begin(), query.end());
    void* value = nullptr;
    ::UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(version.data(), wideQuery.c_str(), &value,
                                 &length))
        << name;
    std::string text;
    for (const wchar_t* c = static_cast<const wchar_t*>(value); *c != 0; ++c) {
      text += static_cast<char>(*c);
    }
    EXPECT_EQ(text, std::string(name) == "ProductName" ? "Kestrun"
                                                       : KESTRUN_VERSION)
        << name;
  }
  std::vector<std::uint8_t> manifest =
      OwnResource(MAKEINTRESOURCEA(24) /* RT_MANIFEST */, 1);
  std::string text(manifest.begin(), manifest.end());
  EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(text.find("asInvoker"), std::string::npos);
}

}  // namespace
}  // namespace kestrun
