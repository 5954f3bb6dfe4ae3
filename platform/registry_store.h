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
// Parsing takes time in proportion to the file's size times the logarithm
// of its count of names, whatever the names: a key is found below the key
// above it through an ordered index of (parent, name without regard to
// case), and a value within its key the same way, so that no choice of names
// can make a lookup slower than a walk down a balanced tree.
//
// Thread rules: a built store is never changed, so it may be read from any
// thread at once. Parse, Read and Load are plain functions of their inputs.
#ifndef KESTRUN_PLATFORM_REGISTRY_STORE_H_
#define KESTRUN_PLATFORM_REGISTRY_STORE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"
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
  static constexpr std::uint32_t kNoKey = UINT32_MAX;
  static constexpr std::uint32_t kNoValues = UINT32_MAX;
  // A key: its own name lies in the store's name text, its values, when it
  // has any, in a list of the store's. NameOf, PathOf and ValuesOf read them.
  struct Key {
    std::uint32_t parent = kNoKey;  // the key above; kNoKey for a root
    std::uint32_t nameStart = 0;    // in the name text; none for a root key
    std::uint32_t nameLength = 0;
    std::uint32_t values = kNoValues;  // index into the value lists
    std::uint8_t root = 0;             // index into kRootNames
    bool deleted = false;  // by a [-key] of it or of a key above it

    std::string_view Root() const { return kRootNames[root]; }
  };
  // The keys as the parser builds them and the store keeps them: a key comes
  // after the key above it (`parent` indexes `keys`), names lie in `names`,
  // values in `values` (in the order of first appearance), and `index` finds
  // every key that is not deleted by its parent and its name. The index
  // views `names`, whose room the parser makes once, before any key is
  // named, so that it never moves.
  struct KeyList {
    KeyList() = default;
    KeyList(const KeyList&) = delete;
    KeyList& operator=(const KeyList&) = delete;

    // A key's own name: the root's name for a root key.
    std::string_view NameOf(const Key& key) const {
      if (key.parent == kNoKey) return key.Root();
      return std::string_view(names).substr(key.nameStart, key.nameLength);
    }
    // The key below `parent` (kNoKey: a root) named `name`, if not deleted.
    std::optional<std::uint32_t> Find(std::uint32_t parent,
                                      std::string_view name) const;
    // Makes `key`, which must be new below its parent, found by Find.
    void Insert(std::uint32_t key);
    // Makes `key` found no more.
    void Erase(std::uint32_t key);

    // An index entry: a key's parent and name (a view of `names`, or a
    // root's name), and the key. Ordered by parent, then by name without
    // regard to ASCII case.
    struct Entry {
      std::uint32_t parent;
      std::uint32_t key;
      std::string_view name;
    };
    struct EntryOrder {
      bool operator()(const Entry& a, const Entry& b) const;
    };

    std::string names;
    std::vector<Key> keys;
    std::vector<std::vector<Value>> values;
    // Its nodes from a pool of their own, close together in memory.
    std::pmr::unsynchronized_pool_resource nodes;
    std::pmr::set<Entry, EntryOrder> index{&nodes};
  };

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
  // Every key of the store, deleted ones too, each after the key above it.
  const std::vector<Key>& Keys() const { return list_->keys; }
  // The key named `name` right below `parent`, or null.
  const Key* ChildOf(const Key& parent, std::string_view name) const;
  // A key of this store: its own name, its path below its root as its names
  // were first spelled ("" for a root), and its values in the order of first
  // appearance.
  std::string_view NameOf(const Key& key) const { return list_->NameOf(key); }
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
  explicit RegistryStore(std::unique_ptr<KeyList> keys);
  // The key behind a handle reachable from HKEY_LOCAL_MACHINE, or null.
  const Key* Resolve(HKEY key) const;
  // The key `path` below the key at index `base`, or null.
  const Key* Below(std::uint32_t base, std::string_view path) const;

  // A handle is an index into list_->keys plus 1.
  std::unique_ptr<KeyList> list_;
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
