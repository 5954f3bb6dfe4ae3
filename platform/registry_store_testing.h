// What the registry tests share: reading values back through the Registry
// calls as the loader does, configuration files in a scratch folder, and a
// capture of what a load writes for the user. Header-only, tests only.
//
// Thread rules: plain functions; a TempDir belongs to one test.
#ifndef KESTRUN_PLATFORM_REGISTRY_STORE_TESTING_H_
#define KESTRUN_PLATFORM_REGISTRY_STORE_TESTING_H_

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/registry.h"
#include "platform/registry_store.h"
#include "platform/win32_types.h"

namespace kestrun::fixtures {

inline constexpr char kHeader[] =
    "Windows Registry Editor Version 5.00\r\n\r\n";

// Opens a key below HKEY_LOCAL_MACHINE; 0 when it does not open.
inline HKEY Open(Registry& registry, const char* path) {
  HKEY key = 0;
  LONG status =
      registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
  return status == ERROR_SUCCESS ? key : 0;
}

struct ValueRead {
  LONG status = -1;
  DWORD type = 0xFFFFFFFF;
  std::vector<BYTE> data;
};

// Reads a value through the registry calls as the loader does.
inline ValueRead Query(Registry& registry, const char* keyPath,
                       const char* name, DWORD bufferSize = 1024) {
  ValueRead read;
  HKEY key = Open(registry, keyPath);
  if (key == 0) return read;
  std::vector<BYTE> buffer(bufferSize);
  DWORD size = bufferSize;
  read.status =
      registry.RegQueryValueExA(key, name, &read.type, buffer.data(), &size);
  if (read.status == ERROR_SUCCESS)
    read.data.assign(buffer.begin(), buffer.begin() + size);
  registry.RegCloseKey(key);
  return read;
}

inline std::vector<BYTE> Bytes(std::string_view text) {
  return std::vector<BYTE>(text.begin(), text.end());
}

// A text value's data as the registry returns it: with its NUL.
inline std::vector<BYTE> Text(std::string_view text) {
  std::vector<BYTE> data = Bytes(text);
  data.push_back(0);
  return data;
}

// The value names of a key through RegEnumValueA, up to ERROR_NO_MORE_ITEMS.
inline std::vector<std::string> ValueNames(Registry& registry,
                                           const char* keyPath) {
  std::vector<std::string> names;
  HKEY key = Open(registry, keyPath);
  if (key == 0) return {"<no key>"};
  for (DWORD index = 0;; ++index) {
    char name[300];
    DWORD size = sizeof name;
    LONG status = registry.RegEnumValueA(key, index, name, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || index > 100) return {"<enum failed>"};
    names.emplace_back(name, size);
  }
  return names;
}

// A fresh folder of its own under the system's temporary folder, removed
// with everything in it at the end; path() is empty when none could be made.
class TempDir {
 public:
  TempDir() {
    std::error_code error;
    const std::filesystem::path base =
        std::filesystem::temp_directory_path(error);
    if (error) return;
    std::random_device random;
    // create_directory makes a new folder or fails: never one that exists.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::filesystem::path candidate =
          base / ("kestrun-registry-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, error))
        path_ = candidate.string();
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, std::string_view bytes) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), std::streamsize(bytes.size()));
    return file;
  }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `load` with a file for its messages, and returns what it wrote.
template <typename Load>
std::string Capturing(Load load) {
  UniqueFile errors(OpenTemporaryStream());
  if (!errors) return "<no temporary file>";
  load(errors.get());
  std::rewind(errors.get());
  std::string text;
  for (int c; (c = std::fgetc(errors.get())) != EOF;) text.push_back(char(c));
  return text;
}

// Load, with what it wrote for the user captured.
inline std::string LoadCapturing(const std::string& path,
                                 RegistryStore* store) {
  return Capturing(
      [&](std::FILE* errors) { *store = RegistryStore::Load(path, errors); });
}

inline constexpr char kLoaderConfiguration[] =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0\\Devices]\r\n"
    "\"Korel40-0\"=\"\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n"
    "\"Sound\"=\"/path/to/demo.bnk\"\r\n";

}  // namespace kestrun::fixtures

#endif  // KESTRUN_PLATFORM_REGISTRY_STORE_TESTING_H_
