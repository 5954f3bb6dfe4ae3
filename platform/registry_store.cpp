/*
 * Holds registry keys in memory and answers the Registry calls from them. Load calls Read, which
 * gathers a file's bytes and passes them to Parse; a fault at any step comes back as a
 * RegistryFault beside an empty store. Keys are found by name through the ordered index in
 * KeyList, one path name at a time. A handle is a key's position in the key vector plus 1, so it
 * stays good because no key is added once the constructor has run.
 */
#include "platform/registry_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/file.h"
#include "platform/registry_lexer.h"
#include "platform/registry_parse.h"

namespace kestrun {
namespace {

using registry_text::NormalizeKeyPath;
using registry_text::SameName;

// Must be spelled as in kRootNames, since Resolve compares it byte for byte with Key::Root().
constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";

// Rights a reader may ask for: KEY_READ and the 32/64-bit view flags.
constexpr DWORD kReadableAccess = KEY_READ | 0x0100u | 0x0200u;

}  // namespace

std::string DescribeRegistryFault(const std::string& path,
                                  const RegistryFault& fault) {
  // Appended piece by piece: GCC 12 wrongly warns (-Wrestrict) about
  // "text" + string where it inlines it.
  std::string text = "kestrun: ";
  text += path;
  if (fault.line > 0) {
    text += ':';
    text += std::to_string(fault.line);
  }
  text += ": ";
  text += fault.text;
  return text;
}

// Folds both names character by character, so a lookup builds no folded copies. When one name is
// the start of the other, the shorter sorts first: "a" before "ab". The key number takes no part
// in the order.
bool RegistryStore::KeyList::EntryOrder::operator()(const Entry& a,
                                                    const Entry& b) const {
  if (a.parent != b.parent) return a.parent < b.parent;
  const std::size_t common = std::min(a.name.size(), b.name.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char x = registry_text::FoldChar(a.name[i]);
    const char y = registry_text::FoldChar(b.name[i]);
    if (x != y) return x < y;
  }
  return a.name.size() < b.name.size();
}

std::optional<std::uint32_t> RegistryStore::KeyList::Find(
    std::uint32_t parent, std::string_view name) const {
  // The 0 stands in for the key number, which EntryOrder ignores.
  const auto found = index.find(Entry{parent, 0, name});
  if (found == index.end()) return std::nullopt;
  return found->key;
}

// The set refuses an entry equal in parent and name, so a second key of the same name would stay
// unfound until the first is erased.
void RegistryStore::KeyList::Insert(std::uint32_t key) {
  const Key& k = keys[key];
  index.insert(Entry{k.parent, key, NameOf(k)});
}

// Erases by parent and name, not by number: called for a key whose name a newer key has taken, it
// would drop the newer one.
void RegistryStore::KeyList::Erase(std::uint32_t key) {
  const Key& k = keys[key];
  index.erase(Entry{k.parent, key, NameOf(k)});
}

RegistryStore::RegistryStore()
    : RegistryStore(std::make_unique<KeyList>()) {}

RegistryStore::RegistryStore(std::unique_ptr<KeyList> keys)
    : list_(std::move(keys)) {
  // HKEY_LOCAL_MACHINE always exists, as a predefined key does.
  if (!list_->Find(kNoKey, kLocalMachine)) {
    list_->keys.push_back(Key{});  // root 0 is HKEY_LOCAL_MACHINE
    list_->Insert(static_cast<std::uint32_t>(list_->keys.size() - 1));
  }
}

// Climbs from the key to its root, then joins the names in reverse: Extra, ZORVEX, Software gives
// "Software\ZORVEX\Extra". A loop, not recursion, so a very deep key uses no more stack.
std::string RegistryStore::PathOf(const Key& key) const {
  std::vector<std::string_view> names;
  for (const Key* k = &key; k->parent != kNoKey; k = &list_->keys[k->parent])
    names.push_back(NameOf(*k));
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += '\\';
    path += *name;
  }
  return path;
}

// One shared empty list lets a key without values still give a reference.
const std::vector<RegistryStore::Value>& RegistryStore::ValuesOf(
    const Key& key) const {
  static const std::vector<Value> kNone;
  return key.values == kNoValues ? kNone : list_->values[key.values];
}

// Takes the parent's number from its address, so `parent` must be the element in this store's
// list, not a copy of it.
const RegistryStore::Key* RegistryStore::ChildOf(const Key& parent,
                                                 std::string_view name) const {
  const std::optional<std::uint32_t> found = list_->Find(
      static_cast<std::uint32_t>(&parent - list_->keys.data()), name);
  return found ? &list_->keys[*found] : nullptr;
}

RegistryStore RegistryStore::Parse(std::string_view bytes,
                                   RegistryFault* fault) {
  RegistryFault local;
  std::unique_ptr<KeyList> keys = registry_text::ParseKeys(bytes, &local);
  if (keys == nullptr) {
    if (fault != nullptr) *fault = local;
    return RegistryStore();
  }
  return RegistryStore(std::move(keys));
}

RegistryStore RegistryStore::Read(const std::string& path,
                                  RegistryFault* fault) {
  RegistryFault local;
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    // Saved at once, because building the message may change errno.
    int error = errno;
    local = {0, std::string("cannot open: ") + std::strerror(error), error};
    if (fault != nullptr) *fault = local;
    return RegistryStore();
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, got);
    // Tested after each block, so an endless file ends here. The limit is 4194304 bytes, or 256
    // full blocks; a file of exactly that size is accepted.
    if (bytes.size() > kMaxRegistryFileBytes) {
      local = {0,
               "file is larger than " + std::to_string(kMaxRegistryFileBytes) +
                   " bytes",
               0};
      if (fault != nullptr) *fault = local;
      return RegistryStore();
    }
    // A short block means the end or an error; ferror below tells which.
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) {
    int error = errno;
    local = {0, std::string("cannot read: ") + std::strerror(error), error};
    if (fault != nullptr) *fault = local;
    return RegistryStore();
  }
  return Parse(bytes, fault);
}

RegistryStore RegistryStore::Load(const std::string& path, std::FILE* errors) {
  RegistryFault fault;
  RegistryStore store = Read(path, &fault);
  // An empty text is the sign of success, as Parse leaves the fault alone then.
  if (!fault.text.empty() && errors != nullptr) {
    std::fprintf(errors, "%s\n", DescribeRegistryFault(path, fault).c_str());
    std::fflush(errors);
  }
  return store;
}

// Deleted keys remain in the list and must be passed over. A root counts only when it has values,
// any other key by being there.
bool RegistryStore::IsEmpty() const {
  for (const Key& key : list_->keys) {
    if (key.deleted) continue;
    if (key.parent != kNoKey || !ValuesOf(key).empty()) return false;
  }
  return true;
}

const RegistryStore::Key* RegistryStore::Below(std::uint32_t base,
                                               std::string_view path) const {
  if (!NormalizeKeyPath(&path)) return nullptr;
  std::uint32_t key = base;
  std::size_t start = 0;
  while (start < path.size()) {
    // The last name has no '\' after it, so min turns npos into the path's length. For "A\B" the
    // names end at 1 and 3; start then becomes 4 and the loop stops. An empty path gives the base
    // key.
    std::size_t end = std::min(path.find('\\', start), path.size());
    const std::optional<std::uint32_t> below =
        list_->Find(key, path.substr(start, end - start));
    if (!below) return nullptr;
    key = *below;
    start = end + 1;
  }
  return &list_->keys[key];
}

const RegistryStore::Key* RegistryStore::FindKey(std::string_view root,
                                                 std::string_view path) const {
  const std::optional<std::uint32_t> top = list_->Find(kNoKey, root);
  return top ? Below(*top, path) : nullptr;
}

// The range test comes before the list is indexed. Keys of other roots lie in the same list, so a
// number in range must still be refused by its root.
const RegistryStore::Key* RegistryStore::Resolve(HKEY key) const {
  if (key == HKEY_LOCAL_MACHINE) return FindKey(kLocalMachine, {});
  if (key == 0 || key > list_->keys.size()) return nullptr;
  const Key& found = list_->keys[key - 1];
  return found.Root() == kLocalMachine && !found.deleted ? &found : nullptr;
}

LONG RegistryStore::RegOpenKeyExA(HKEY root, const char* subKey, DWORD options,
                                  DWORD access, HKEY* result) {
  (void)options;
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = 0;
  const Key* base = Resolve(root);
  if (base == nullptr) return ERROR_INVALID_HANDLE;
  // One bit outside the mask is enough to refuse; asking for less than KEY_READ passes.
  if ((access & ~kReadableAccess) != 0) return ERROR_ACCESS_DENIED;
  std::string_view sub = subKey == nullptr ? std::string_view() : subKey;
  const Key* found =
      Below(static_cast<std::uint32_t>(base - list_->keys.data()), sub);
  if (found == nullptr) return ERROR_FILE_NOT_FOUND;
  *result = HKEY(found - list_->keys.data() + 1);
  return ERROR_SUCCESS;
}

LONG RegistryStore::RegEnumValueA(HKEY key, DWORD index, char* name,
                                  DWORD* nameSize) {
  const Key* found = Resolve(key);
  if (found == nullptr) return ERROR_INVALID_HANDLE;
  if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
  const std::vector<Value>& values = ValuesOf(*found);
  if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& text = values[index].name;
  // The NUL needs room too: a name of 258 characters needs 259 bytes, yet the size reported on
  // success is 258.
  if (text.size() + 1 > *nameSize) {
    if (*nameSize > 0) name[0] = '\0';
    return ERROR_MORE_DATA;
  }
  std::memcpy(name, text.data(), text.size());
  name[text.size()] = '\0';
  *nameSize = DWORD(text.size());
  return ERROR_SUCCESS;
}

LONG RegistryStore::RegQueryValueExA(HKEY key, const char* valueName,
                                     DWORD* type, BYTE* data, DWORD* dataSize) {
  const Key* found = Resolve(key);
  if (found == nullptr) return ERROR_INVALID_HANDLE;
  if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  std::string_view wanted = valueName == nullptr ? std::string_view()
                                                 : valueName;
  for (const Value& value : ValuesOf(*found)) {
    if (!SameName(value.name, wanted)) continue;
    // Set before the size test, so a caller whose buffer is too small still learns the type.
    if (type != nullptr) *type = value.type;
    DWORD size = DWORD(value.data.size());
    if (data != nullptr) {
      if (size > *dataSize) {
        *dataSize = size;
        return ERROR_MORE_DATA;
      }
      // An empty vector's data() may be null, which memcpy must not be given even for no bytes.
      if (size > 0) std::memcpy(data, value.data.data(), size);
    }
    if (dataSize != nullptr) *dataSize = size;
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG RegistryStore::RegCloseKey(HKEY key) {
  return Resolve(key) == nullptr ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
}

}  // namespace kestrun
