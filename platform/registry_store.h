// The configuration store: the contents of a registry export file (the text
// that regedit writes and reads) and the Registry lookups over it.
//
// The file's format, as read here:
//   - first line "Windows Registry Editor Version 5.00" or "REGEDIT4";
//   - well-formed UTF-8 with or without a byte order mark, or UTF-16LE with
//     one (turned into UTF-8); CRLF or LF line ends; blank lines and ';'
//     comment lines;
//   - [ROOT\path] opens a key (and every key above it); [-ROOT\path] deletes a
//     key with every key below it; ROOT is one of the five full root names;
//   - "name"="text" (escapes \\ and \" only), @= for the default value,
//     dword:XXXXXXXX, hex:... and hex(N):... byte lists whose lines may end in
//     '\' to go on; "name"=- deletes a value. All applied in file order.
// Key and value names compare without regard to ASCII case; the spelling of a
// name's first appearance is kept. Values keep the order of their first
// appearance; a value deleted and set again goes to the end. Text values are
// kept with their terminating NUL; hex(N) data is kept as raw bytes.
// Only HKEY_LOCAL_MACHINE is reachable through the Registry calls; keys of
// other roots are parsed and kept apart (FindKey reaches them).
//
// Failures are values: a faulty file gives an empty store and a RegistryFault
// naming the line and the fault. Nothing is ever written to the file.
//
// Parsing takes time and memory in proportion to the file's size, whatever
// its shape (sets, deletions and sets again of values and keys, deep paths,
// wide keys): a key path is looked up one name at a time, a key keeps only
// its own name, each key is a 16-byte record and a four-byte index slot
// (room for them is made once, before the file is read), a value is found by
// its name through an index of the same kind, and an index entry that is
// erased leaves no mark behind. UTF-8 text is read where it lies, not
// copied.
//
// Thread rules: a built store is never changed, so it may be read from any
// thread at once. Parse, Read and Load are plain functions of their inputs.
#ifndef KESTRUN_PLATFORM_REGISTRY_STORE_H_
#define KESTRUN_PLATFORM_REGISTRY_STORE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_key_index.h"
#include "platform/win32_types.h"

namespace kestrun {

// Why a file gave an empty store. `line` counts from 1; 0 when the fault is
// the file's as a whole (it cannot be opened or read). `systemError` is the
// errno of a failed open or read, else 0.
struct RegistryFault {
  int line = 0;
  std::string text;
  int systemError = 0;
};

// "kestrun: PATH:LINE: TEXT", or "kestrun: PATH: TEXT" when the line is 0.
// One line: no line feed inside or at the end.
std::string DescribeRegistryFault(const std::string& path,
                                  const RegistryFault& fault);

// The largest file Read accepts; a configuration is a few hundred bytes.
constexpr std::size_t kMaxRegistryFileBytes = 4u << 20;

class RegistryStore final : public Registry {
 public:
  struct Value {
    std::string name;  // "" for the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
  };
  // The five root keys' names, as a key's `root` indexes them.
  static constexpr std::string_view kRootNames[] = {
      "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",
      "HKEY_USERS", "HKEY_CURRENT_CONFIG"};
  // A key is a small fixed record, for a file may imply millions of them:
  // its own name lies in the store's name text, its values, when it has any,
  // in a list of the store's. RegistryStore's NameOf, PathOf and ValuesOf
  // read them.
  static constexpr std::uint32_t kNoValues = UINT32_MAX;
  struct Key {
    std::uint32_t parent = registry_text::kNoParentKey;  // the key above
    std::uint32_t nameStart = 0;  // in the name text; none for a root key
    std::uint32_t nameLength : 28 = 0;
    std::uint32_t root : 3 = 0;  // index into kRootNames
    std::uint32_t deleted : 1 = 0;  // by a [-key] of it or of a key above it
    std::uint32_t values = kNoValues;  // index into the value lists

    std::string_view Root() const { return kRootNames[root]; }
  };
  static_assert(sizeof(Key) == 16);
  // The most bytes of key names a store holds, so that a name's length fits
  // its field.
  static constexpr std::size_t kMaxNameBytes = (1u << 28) - 1;
  // Keys as the parser hands them over: a key comes after the key above it
  // (`parent` indexes `keys`), names lie in `names`, values in `values` (in
  // the order of first appearance), and `index` finds every key that is not
  // deleted.
  struct KeyList {
    std::string names;
    std::vector<Key> keys;
    std::vector<std::vector<Value>> values;
    registry_text::KeyIndex index;
  };
  // What KeyIndex asks of the keys of a list: a key's parent and name.
  struct KeyNames {
    const std::vector<Key>* keys;
    const std::string* names;
    std::pair<std::size_t, std::string_view> operator()(std::size_t key) const {
      const Key& found = (*keys)[key];
      return {std::size_t{found.parent}, NameIn(found, *names)};
    }
  };
  // A key's own name, `names` being the text of its list: the root's name
  // for a root key.
  static std::string_view NameIn(const Key& key, const std::string& names) {
    if (key.parent == registry_text::kNoParentKey) return key.Root();
    return std::string_view(names).substr(key.nameStart, key.nameLength);
  }

  // An empty store: HKEY_LOCAL_MACHINE alone, with no value and no key below.
  RegistryStore();
  RegistryStore(RegistryStore&&) = default;
  RegistryStore& operator=(RegistryStore&&) = default;

  // Parses the bytes of an export file. On a fault, returns an empty store
  // and, when `fault` is not null, fills it; else leaves *fault as it is.
  static RegistryStore Parse(std::string_view bytes, RegistryFault* fault);

  // Reads and parses the file at `path` (at most kMaxRegistryFileBytes).
  // On a fault, returns an empty store and fills *fault (may be null).
  static RegistryStore Read(const std::string& path, RegistryFault* fault);

  // Read, and on a fault writes DescribeRegistryFault's line and a line feed
  // to `errors`: exactly one line.
  static RegistryStore Load(const std::string& path,
                            std::FILE* errors = stderr);

  // True when the store holds no value and no key besides the roots.
  bool IsEmpty() const;

  // The key at `path` below `root` (both compared without regard to case, a
  // trailing '\' ignored), or null.
  const Key* FindKey(std::string_view root, std::string_view path) const;
  // A key of this store: its own name, its path below its root as its names
  // were first spelled ("" for a root), and its values in the order of first
  // appearance.
  std::string_view NameOf(const Key& key) const { return NameIn(key, names_); }
  std::string PathOf(const Key& key) const;
  const std::vector<Value>& ValuesOf(const Key& key) const;

  // Registry. As platform/registry.h documents, and besides:
  // - RegOpenKeyExA: `subKey` null or "" opens `root` itself; an empty name
  //   inside the path ("a\\\\b", "\\a") finds nothing. A handle that is not
  //   HKEY_LOCAL_MACHINE or a key of this store gives ERROR_INVALID_HANDLE; a
  //   null `result` ERROR_INVALID_PARAMETER; `access` asking for more than
  //   KEY_READ (and the WOW64 view flags) ERROR_ACCESS_DENIED. *result is 0
  //   after any failure. `options` is not used.
  // - RegEnumValueA: null `name` or `nameSize` gives ERROR_INVALID_PARAMETER;
  //   on ERROR_MORE_DATA, name[0] is set to NUL (when *nameSize > 0) and
  //   *nameSize is left as it was.
  // - RegQueryValueExA: null `data` asks only for the type and size; `data`
  //   without `dataSize` gives ERROR_INVALID_PARAMETER. On ERROR_MORE_DATA,
  //   *type and *dataSize (the size needed) are set, and `data` is untouched.
  // - RegCloseKey: ERROR_SUCCESS for HKEY_LOCAL_MACHINE and for any handle
  //   RegOpenKeyExA gave; ERROR_INVALID_HANDLE otherwise. A handle names a key
  //   of a store that never changes, so closing frees nothing.
  LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, DWORD access,
                     HKEY* result) override;
  LONG RegEnumValueA(HKEY key, DWORD index, char* name,
                     DWORD* nameSize) override;
  LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type,
                        BYTE* data, DWORD* dataSize) override;
  LONG RegCloseKey(HKEY key) override;

 private:
  explicit RegistryStore(KeyList keys);
  // The key behind a handle reachable from HKEY_LOCAL_MACHINE, or null.
  const Key* Resolve(HKEY key) const;
  // The key `path` below the key at index `base`, or null.
  const Key* Below(std::size_t base, std::string_view path) const;

  KeyNames Names() const { return {&keys_, &names_}; }

  std::string names_;              // every key's own name
  std::vector<Key> keys_;          // a handle is an index into keys_ plus 1
  std::vector<std::vector<Value>> values_;  // by Key::values
  registry_text::KeyIndex index_;  // a key by its parent and its own name
};

// Where the configuration file lies when KESTRUN_REGISTRY names none.
inline constexpr char kDefaultRegistryPath[] = "/etc/kestrun/registry.reg";

// The store that SystemRegistry serves: the file `chosenPath` (the value of
// KESTRUN_REGISTRY), or `defaultPath` when that is null or empty. A fault is
// one line on `errors`; when the default file is missing, the line also says
// that KESTRUN_REGISTRY may name another file.
RegistryStore LoadConfigurationStore(const char* chosenPath,
                                     const std::string& defaultPath,
                                     std::FILE* errors);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_REGISTRY_STORE_H_
