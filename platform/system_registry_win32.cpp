// The process's configuration store on Windows: the system's own registry,
// read through advapi32. The calls pass through unchanged; only the handles
// and the number types are translated. The system's return codes are the
// ones the loader expects (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS) and carry the same values.
//
// Thread rules: no state of its own; the registry calls may be made from any
// thread.
#include "platform/windows_api.h"

#include "platform/registry.h"

namespace kestrun {
namespace {

// kestrun::HKEY holds the system's handle as a number; HKEY_LOCAL_MACHINE is
// the one predefined key, whose system value is 0x80000002 sign-extended to
// the pointer's width.
::HKEY SystemKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) {
    return reinterpret_cast<::HKEY>(
        static_cast<ULONG_PTR>(static_cast<::LONG>(0x80000002)));
  }
  return reinterpret_cast<::HKEY>(key);
}

class SystemRegistryAccess final : public Registry {
 public:
  LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options,
                     DWORD access, HKEY* result) override {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    ::HKEY opened = nullptr;
    ::LONG status =
        ::RegOpenKeyExA(SystemKey(root), subKey, options, access, &opened);
    *result = status == ERROR_SUCCESS ? reinterpret_cast<HKEY>(opened) : 0;
    return status;
  }

  LONG RegEnumValueA(HKEY key, DWORD index, char* name,
                     DWORD* nameSize) override {
    ::DWORD size = nameSize != nullptr ? *nameSize : 0;
    ::LONG status =
        ::RegEnumValueA(SystemKey(key), index, name,
                        nameSize != nullptr ? &size : nullptr, nullptr,
                        nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS && nameSize != nullptr) *nameSize = size;
    return status;
  }

  LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type,
                        BYTE* data, DWORD* dataSize) override {
    ::DWORD systemType = 0;
    ::DWORD size = dataSize != nullptr ? *dataSize : 0;
    ::LONG status = ::RegQueryValueExA(
        SystemKey(key), valueName, nullptr,
        type != nullptr ? &systemType : nullptr, data,
        dataSize != nullptr ? &size : nullptr);
    // Data that does not fit still tells its type and the size it needs.
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      if (type != nullptr) *type = systemType;
      if (dataSize != nullptr) *dataSize = size;
    }
    return status;
  }

  LONG RegCloseKey(HKEY key) override {
    return ::RegCloseKey(SystemKey(key));
  }
};

}  // namespace

Registry& SystemRegistry() {
  static SystemRegistryAccess registry;
  return registry;
}

}  // namespace kestrun
