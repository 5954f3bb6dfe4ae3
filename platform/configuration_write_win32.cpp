#include "platform/windows_api.h"

#include <string>
#include <vector>

#include "platform/configuration_write.h"
#include "platform/error_report.h"

namespace kestrun {
namespace {

constexpr char kZorvexKey[] = "SOFTWARE\\Zorvex";
constexpr char kSoundValue[] = "Sound";
constexpr char kPlace[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex\\Sound";

// The system's HKEY_LOCAL_MACHINE: 0x80000002 sign-extended to the
// pointer's width.
::HKEY LocalMachine() {
  return reinterpret_cast<::HKEY>(
      static_cast<ULONG_PTR>(static_cast<::LONG>(0x80000002)));
}

constexpr char kCardPlace[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters\\Device0\\Devices";

std::string Failed(::LONG status, const std::string& place = kPlace) {
  if (status == ERROR_ACCESS_DENIED)
    return "cannot write " + place +
           ": administrator rights are needed; run this command as an "
           "administrator";
  return "cannot write " + place + ": " +
         DescribeWin32Error(static_cast<unsigned long>(status));
}

// The names of the values of an open key, in the registry's order.
::LONG ValueNames(::HKEY key, std::vector<std::string>* names) {
  for (::DWORD index = 0;; ++index) {
    char name[16384];  // the longest value name the registry allows
    ::DWORD size = sizeof name;
    const ::LONG status = ::RegEnumValueA(key, index, name, &size, nullptr,
                                          nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    names->emplace_back(name, size);
  }
}

}  // namespace

std::string ConfigurationPlace() { return kPlace; }

std::string CardConfigurationPlace() { return kCardPlace; }

ConfigurationWrite WriteConfiguredBank(const std::string& bankPath) {
  ConfigurationWrite result;
  ::HKEY key = nullptr;
  // No view flag: this program's own view, the one kestrun.exe of the same
  // width reads.
  ::LONG status = ::RegCreateKeyExA(LocalMachine(), kZorvexKey, 0, nullptr,
                                    REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                    nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    result.error = Failed(status);
    return result;
  }
  status = ::RegSetValueExA(key, kSoundValue, 0, kestrun::REG_SZ,
                            reinterpret_cast<const ::BYTE*>(bankPath.c_str()),
                            static_cast<::DWORD>(bankPath.size() + 1));
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    result.error = Failed(status);
    return result;
  }
  result.ok = true;
  return result;
}

ConfigurationWrite WriteConfiguredCard(const std::string& cardName) {
  ConfigurationWrite result;
  if (std::string problem = ConfiguredCardNameProblem(cardName);
      !problem.empty()) {
    result.error = "cannot name card " + cardName + ": " + problem;
    return result;
  }
  ::HKEY key = nullptr;
  ::LONG status = ::RegCreateKeyExA(
      LocalMachine(), kConfiguredCardKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
      KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    result.error = Failed(status, kCardPlace);
    return result;
  }
  // The card's value first, then every other goes, so that the key never
  // names no card; value names compare without regard to case.
  static const char kEmpty[] = "";
  status = ::RegSetValueExA(key, cardName.c_str(), 0, kestrun::REG_SZ,
                            reinterpret_cast<const ::BYTE*>(kEmpty), 1);
  std::vector<std::string> names;
  if (status == ERROR_SUCCESS) status = ValueNames(key, &names);
  for (const std::string& name : names) {
    if (status != ERROR_SUCCESS) break;
    if (::lstrcmpiA(name.c_str(), cardName.c_str()) != 0)
      status = ::RegDeleteValueA(key, name.c_str());
  }
  names.clear();
  if (status == ERROR_SUCCESS) status = ValueNames(key, &names);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    result.error = Failed(status, kCardPlace);
    return result;
  }
  if (names.size() != 1) {
    result.error = "cannot write " + std::string(kCardPlace) + ": it holds " +
                   std::to_string(names.size()) +
                   " values after the others were deleted";
    return result;
  }
  result.ok = true;
  return result;
}

std::unique_ptr<Registry> ReadConfigurationNow(std::FILE*) {
  // Read through on every call: already what a new start would see.
  struct Forward final : Registry {
    LONG RegOpenKeyExA(kestrun::HKEY root, const char* subKey, DWORD options,
                       DWORD access, kestrun::HKEY* result) override {
      return SystemRegistry().RegOpenKeyExA(root, subKey, options, access,
                                            result);
    }
    LONG RegEnumValueA(kestrun::HKEY key, DWORD index, char* name,
                       DWORD* nameSize) override {
      return SystemRegistry().RegEnumValueA(key, index, name, nameSize);
    }
    LONG RegQueryValueExA(kestrun::HKEY key, const char* valueName,
                          DWORD* type, BYTE* data, DWORD* dataSize) override {
      return SystemRegistry().RegQueryValueExA(key, valueName, type, data,
                                               dataSize);
    }
    LONG RegCloseKey(kestrun::HKEY key) override {
      return SystemRegistry().RegCloseKey(key);
    }
  };
  return std::make_unique<Forward>();
}

}  // namespace kestrun
