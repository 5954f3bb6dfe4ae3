#include "platform/registry_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/file.h"
#include "platform/registry_parse.h"

namespace kestrun {
namespace {

using registry_text::kNoParentKey;
using registry_text::NormalizeKeyPath;
using registry_text::SameName;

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

std::string_view RegistryStore::Key::Name() const {
  return parent == kNoParentKey ? Root() : registry_text::LastName(path);
}

const std::vector<RegistryStore::Value>& RegistryStore::Key::Values() const {
  static const std::vector<Value> kNone;
  return values ? *values : kNone;
}

RegistryStore::RegistryStore() : RegistryStore(KeyList()) {}

RegistryStore::RegistryStore(KeyList keys)
    : texts_(std::move(keys.texts)),
      keys_(std::move(keys.keys)),
      index_(std::move(keys.index)) {
  // HKEY_LOCAL_MACHINE always exists, as a predefined key does.
  if (!index_.Find(kNoParentKey, kLocalMachine, KeyNames{&keys_})) {
    keys_.push_back(Key{});  // root 0 is HKEY_LOCAL_MACHINE
    index_.Insert(kNoParentKey, kLocalMachine, keys_.size() - 1,
                  KeyNames{&keys_});
  }
}

RegistryStore RegistryStore::Parse(std::string_view bytes,
                                   RegistryFault* fault) {
  RegistryFault local;
  std::optional<KeyList> keys = registry_text::ParseKeys(bytes, &local);
  if (!keys) {
    if (fault != nullptr) *fault = local;
    return RegistryStore();
  }
  return RegistryStore(std::move(*keys));
}

RegistryStore RegistryStore::Read(const std::string& path,
                                  RegistryFault* fault) {
  RegistryFault local;
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) {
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
    if (bytes.size() > kMaxRegistryFileBytes) {
      local = {0,
               "file is larger than " + std::to_string(kMaxRegistryFileBytes) +
                   " bytes",
               0};
      if (fault != nullptr) *fault = local;
      return RegistryStore();
    }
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
  if (!fault.text.empty() && errors != nullptr) {
    std::fprintf(errors, "%s\n", DescribeRegistryFault(path, fault).c_str());
    std::fflush(errors);
  }
  return store;
}

bool RegistryStore::IsEmpty() const {
  for (const Key& key : keys_) {
    if (key.deleted) continue;
    if (!key.path.empty() || !key.Values().empty()) return false;
  }
  return true;
}

const RegistryStore::Key* RegistryStore::Below(std::size_t base,
                                               std::string_view path) const {
  if (!NormalizeKeyPath(&path)) return nullptr;
  std::size_t key = base;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = std::min(path.find('\\', start), path.size());
    std::optional<std::size_t> below =
        index_.Find(key, path.substr(start, end - start), KeyNames{&keys_});
    if (!below) return nullptr;
    key = *below;
    start = end + 1;
  }
  return &keys_[key];
}

const RegistryStore::Key* RegistryStore::FindKey(std::string_view root,
                                                 std::string_view path) const {
  std::optional<std::size_t> top =
      index_.Find(kNoParentKey, root, KeyNames{&keys_});
  return top ? Below(*top, path) : nullptr;
}

const RegistryStore::Key* RegistryStore::Resolve(HKEY key) const {
  if (key == HKEY_LOCAL_MACHINE) return FindKey(kLocalMachine, {});
  if (key == 0 || key > keys_.size()) return nullptr;
  const Key& found = keys_[key - 1];
  return found.Root() == kLocalMachine && !found.deleted ? &found : nullptr;
}

LONG RegistryStore::RegOpenKeyExA(HKEY root, const char* subKey, DWORD options,
                                  DWORD access, HKEY* result) {
  (void)options;
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = 0;
  const Key* base = Resolve(root);
  if (base == nullptr) return ERROR_INVALID_HANDLE;
  if ((access & ~kReadableAccess) != 0) return ERROR_ACCESS_DENIED;
  std::string_view sub = subKey == nullptr ? std::string_view() : subKey;
  const Key* found = Below(static_cast<std::size_t>(base - keys_.data()), sub);
  if (found == nullptr) return ERROR_FILE_NOT_FOUND;
  *result = HKEY(found - keys_.data() + 1);
  return ERROR_SUCCESS;
}

LONG RegistryStore::RegEnumValueA(HKEY key, DWORD index, char* name,
                                  DWORD* nameSize) {
  const Key* found = Resolve(key);
  if (found == nullptr) return ERROR_INVALID_HANDLE;
  if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
  const std::vector<Value>& values = found->Values();
  if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& text = values[index].name;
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
  for (const Value& value : found->Values()) {
    if (!SameName(value.name, wanted)) continue;
    if (type != nullptr) *type = value.type;
    DWORD size = DWORD(value.data.size());
    if (data != nullptr) {
      if (size > *dataSize) {
        *dataSize = size;
        return ERROR_MORE_DATA;
      }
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
