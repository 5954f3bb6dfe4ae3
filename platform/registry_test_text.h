// Configuration files for tests, in the registry export format that the
// configuration store reads: the keys the loader looks up and a whole
// configuration naming a card and a bank. Header-only, tests only.
//
// Thread rules: plain values.
#ifndef KESTRUN_PLATFORM_REGISTRY_TEST_TEXT_H_
#define KESTRUN_PLATFORM_REGISTRY_TEST_TEXT_H_

#include <string>

namespace kestrun::fixtures {

constexpr char kRegistryHeader[] = "Windows Registry Editor Version 5.00\n\n";
constexpr char kDevicesKey[] =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters\\Device0\\Devices]\n";
constexpr char kZorvexKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n";

// "TEXT" as a .reg string: backslashes and quotes escaped.
inline std::string RegString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The configuration `make demo` writes, with the device and "Sound" given.
inline std::string Configuration(const std::string& device,
                                 const std::string& sound) {
  return std::string(kRegistryHeader) + kDevicesKey + RegString(device) +
         "=\"\"\n\n" + kZorvexKey + "\"Sound\"=" + RegString(sound) + "\n";
}

}  // namespace kestrun::fixtures

#endif  // KESTRUN_PLATFORM_REGISTRY_TEST_TEXT_H_
