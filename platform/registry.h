// The configuration store's lookups, in the shape of the Win32 registry calls
// that the loader makes. Only HKEY_LOCAL_MACHINE exists, and only reading.
// Key and value names compare without regard to case; a trailing backslash in
// a key path is ignored.
//
// Thread rules: a loaded store is read-only and may be read from any thread.
#ifndef KESTRUN_PLATFORM_REGISTRY_H_
#define KESTRUN_PLATFORM_REGISTRY_H_

#include <cstddef>

#include "platform/win32_types.h"

namespace kestrun {

// An open key: an index into the store's keys; 0 is never a valid key.
using HKEY = std::uintptr_t;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr DWORD KEY_READ = 0x20019u;

// Value types as the registry names them.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

class Registry {
 public:
  virtual ~Registry() = default;

  // Opens `subKey` below `root` (HKEY_LOCAL_MACHINE or an open key).
  // Returns ERROR_SUCCESS and sets *result, or ERROR_FILE_NOT_FOUND.
  virtual LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options,
                             DWORD access, HKEY* result) = 0;

  // The name of the value at `index` (0 is the first value in the order of
  // first appearance), with its NUL, into `name` of *nameSize bytes.
  // Returns ERROR_SUCCESS and sets *nameSize to the length without the NUL;
  // ERROR_NO_MORE_ITEMS past the last value; ERROR_MORE_DATA when the name and
  // its NUL do not fit.
  virtual LONG RegEnumValueA(HKEY key, DWORD index, char* name,
                             DWORD* nameSize) = 0;

  // The data of the value `valueName` ("" or null for the default value) into
  // `data` of *dataSize bytes; a text value comes with its terminating NUL.
  // Returns ERROR_SUCCESS and sets *type and *dataSize (either may be null);
  // ERROR_FILE_NOT_FOUND when there is no such value; ERROR_MORE_DATA when the
  // data does not fit (nothing usable is written then).
  virtual LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type,
                                BYTE* data, DWORD* dataSize) = 0;

  // Closes a key opened by RegOpenKeyExA.
  virtual LONG RegCloseKey(HKEY key) = 0;
};

// The process's configuration store. On Linux: the file $KESTRUN_REGISTRY,
// else /etc/kestrun/registry.reg, loaded on first use. On Windows: the
// system's registry, read through advapi32 on every call.
Registry& SystemRegistry();

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_REGISTRY_H_
