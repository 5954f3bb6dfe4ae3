#include "platform/windows_api.h"

#include <string>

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

std::string Failed(::LONG status) {
  if (status == ERROR_ACCESS_DENIED)
    return std::string("cannot write ") + kPlace +
           ": administrator rights are needed; run this command as an "
           "administrator";
  return std::string("cannot write ") + kPlace + ": " +
         DescribeWin32Error(static_cast<unsigned long>(status));
}

}  // namespace

std::string ConfigurationPlace() { return kPlace; }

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
