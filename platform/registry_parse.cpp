#include "platform/registry_parse.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory_resource>
#include <set>
#include <string>
#include <utility>

#include "platform/registry_lexer.h"

namespace kestrun::registry_text {
namespace {

using Key = RegistryStore::Key;
using Value = RegistryStore::Value;
constexpr std::uint32_t kNoKey = RegistryStore::kNoKey;

// Builds the keys of one file, line by line as the lexer gives them, in file
// order.
//
// Keys live in one list in the order they come into being, so a key always
// comes after the key above it. A deleted key is cut off from the key above
// it and marked, and so, at the end, is every key below it; a key named
// again afterwards is a new one. A value is found by its key and name
// through `valueIndex_`; a deleted value is dropped at once when it is its
// key's last, else marked and dropped at the end, so that nothing is moved
// while the file is read.
class Parser {
 public:
  explicit Parser(std::string_view text)
      : text_(text), list_(std::make_unique<RegistryStore::KeyList>()) {
    // Every key's name is a piece of a section line: room for them all,
    // so that the key index's views of them never move.
    list_->names.reserve(text.size());
  }

  // The keys, or null with *fault filled.
  std::unique_ptr<RegistryStore::KeyList> Run(RegistryFault* fault);

 private:
  bool Fail(const Line& line, std::string text) {
    fault_ = {line.number, std::move(text), 0};
    return false;
  }
  bool ParseSection(const Line& line);
  bool ParseValue(const Line& line);
  bool AppendHexBytes(const Line& line, std::vector<BYTE>* data);
  std::uint32_t RootKey(std::uint8_t root);
  std::uint32_t CreateKeys(std::uint32_t above, std::size_t from,
                           std::string_view path);
  std::vector<Value>& ValuesOf(std::uint32_t key) {
    return list_->values[list_->keys[key].values];
  }
  void SetValue(Value value);
  void DeleteValue(std::string_view name);
  std::unique_ptr<RegistryStore::KeyList> TakeKeys();

  // Where each value set so far lies, by the order it first came in.
  struct ValuePlace {
    std::uint32_t key;
    std::uint32_t position;  // in the key's values
  };
  // A value that is not deleted: its key, its name folded to lower case,
  // and its valuePlaces_ entry; ordered by key and folded name, so that the
  // index compares names where it holds them.
  struct ValueEntry {
    std::uint32_t key;
    std::string folded;
    std::uint32_t place;
    bool operator<(const ValueEntry& other) const {
      return key != other.key ? key < other.key : folded < other.folded;
    }
  };
  static ValueEntry EntryOf(std::uint32_t key, std::string_view name,
                            std::uint32_t place = 0) {
    ValueEntry entry{key, std::string(name), place};
    for (char& c : entry.folded) c = FoldChar(c);
    return entry;
  }

  std::string_view text_;
  RegistryFault fault_;
  std::unique_ptr<RegistryStore::KeyList> list_;
  // By key, for the keys that have a value deleted before their last: which
  // values are gone.
  std::map<std::uint32_t, std::vector<bool>> valuesGone_;
  std::vector<ValuePlace> valuePlaces_;
  // Its nodes from a pool of their own, close together in memory.
  std::pmr::unsynchronized_pool_resource valueNodes_;
  std::pmr::set<ValueEntry> valueIndex_{&valueNodes_};
  std::uint32_t current_ = kNoKey;  // the open section's key
  std::optional<Value> pending_;    // a hex value whose list goes on
};

std::unique_ptr<RegistryStore::KeyList> Parser::Run(RegistryFault* fault) {
  // Offsets, key and value counts all fit 32 bits below this size.
  if (text_.size() >= UINT32_MAX / 2) {
    *fault = {0, "too many keys or values in one file", 0};
    return nullptr;
  }
  Lexer lexer(text_);
  Line line;
  for (;;) {
    const Lexer::Result result = lexer.Next(&line, fault);
    if (result == Lexer::Result::kFault) return nullptr;
    if (result == Lexer::Result::kEnd) break;
    bool ok = true;
    switch (line.kind) {
      case LineKind::kHeader:
      case LineKind::kBlank:
      case LineKind::kComment:
        break;
      case LineKind::kSection:
      case LineKind::kKeyDeletion:
        ok = ParseSection(line);
        break;
      case LineKind::kValueDeletion:
        DeleteValue(Unescape(line.name.In(text_)));
        break;
      case LineKind::kValue:
        ok = ParseValue(line);
        break;
      case LineKind::kContinuation:
        ok = AppendHexBytes(line, &pending_->data);
        if (ok && !line.continues) {
          SetValue(std::move(*pending_));
          pending_.reset();
        }
        break;
    }
    if (!ok) {
      *fault = fault_;
      return nullptr;
    }
  }
  return TakeKeys();
}

std::uint32_t Parser::RootKey(std::uint8_t root) {
  const std::string_view name = RegistryStore::kRootNames[root];
  if (std::optional<std::uint32_t> found = list_->Find(kNoKey, name))
    return *found;
  Key key;
  key.root = root;
  list_->keys.push_back(key);
  const auto index = static_cast<std::uint32_t>(list_->keys.size() - 1);
  list_->Insert(index);
  return index;
}

// Brings into being the keys of `path` (a normalized path below a root) from
// the name that starts at `from` on, below the key `above`, the last that
// exists; returns the last key of the path. The new names are kept as this
// section spells them; the keys above keep the spelling they have.
std::uint32_t Parser::CreateKeys(std::uint32_t above, std::size_t from,
                                 std::string_view path) {
  if (from >= path.size()) return above;
  const std::uint8_t root = list_->keys[above].root;
  const std::size_t base = list_->names.size();
  list_->names.append(path.substr(from));
  for (std::size_t start = from; start < path.size();) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    Key key;
    key.parent = above;
    key.nameStart = static_cast<std::uint32_t>(base + start - from);
    key.nameLength = static_cast<std::uint32_t>(end - start);
    key.root = root;
    list_->keys.push_back(key);
    above = static_cast<std::uint32_t>(list_->keys.size() - 1);
    // New below its parent: `above` was the last key that exists.
    list_->Insert(above);
    start = end + 1;
  }
  return above;
}

bool Parser::ParseSection(const Line& line) {
  const bool deletion = line.kind == LineKind::kKeyDeletion;
  const std::string_view name = line.name.In(text_);
  const std::size_t slash = name.find('\\');
  const std::string_view rootName = name.substr(0, slash);
  std::string_view path = slash == std::string_view::npos
                              ? std::string_view()
                              : name.substr(slash + 1);
  if (rootName.empty()) return Fail(line, "key name without a root key");
  std::optional<std::uint8_t> root;
  for (std::size_t i = 0; i < std::size(RegistryStore::kRootNames); ++i) {
    if (SameName(rootName, RegistryStore::kRootNames[i]))
      root = static_cast<std::uint8_t>(i);
  }
  if (!root)
    return Fail(line,
                "unknown root key (expected HKEY_LOCAL_MACHINE or another "
                "full root name)");
  if (!NormalizeKeyPath(&path))
    return Fail(line, "empty key name between backslashes");
  if (deletion && path.empty())
    return Fail(line, "a root key cannot be deleted");

  // Walk down as far as the keys exist.
  std::optional<std::uint32_t> key =
      list_->Find(kNoKey, RegistryStore::kRootNames[*root]);
  std::size_t start = 0;
  while (key && start < path.size()) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    const std::optional<std::uint32_t> below =
        list_->Find(*key, path.substr(start, end - start));
    if (!below) break;
    key = below;
    start = end + 1;
  }
  const bool exists = key && start >= path.size();

  if (deletion) {
    if (exists) {
      // Cut off from the key above: no lookup reaches it or any key below
      // it any more. TakeKeys marks them all.
      list_->Erase(*key);
      list_->keys[*key].deleted = true;
    }
    current_ = kNoKey;
    return true;
  }
  // Naming a key brings every key above it into being, as regedit does. A
  // key that exists already keeps the spelling it was first given.
  if (!exists) key = CreateKeys(key ? *key : RootKey(*root), start, path);
  current_ = *key;
  return true;
}

bool Parser::ParseValue(const Line& line) {
  Value value{Unescape(line.name.In(text_)), REG_SZ, {}};
  switch (line.dataKind) {
    case DataKind::kText: {
      const std::string text = Unescape(line.text.In(text_));
      value.data.assign(text.begin(), text.end());
      value.data.push_back(0);  // text is kept as the registry returns it
      break;
    }
    case DataKind::kDword:
      value.type = REG_DWORD;
      for (int shift = 0; shift < 32; shift += 8)
        value.data.push_back(BYTE(line.dword >> shift));
      break;
    case DataKind::kHex:
      value.type = line.hexType;
      if (!AppendHexBytes(line, &value.data)) return false;
      if (line.continues) {
        pending_ = std::move(value);
        return true;
      }
      break;
    case DataKind::kNone:
      break;
  }
  SetValue(std::move(value));
  return true;
}

// The comma-separated bytes of one line of a hex list.
bool Parser::AppendHexBytes(const Line& line, std::vector<BYTE>* data) {
  std::string_view segment = line.hexBytes.In(text_);
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' ||
                          s.front() == '\r'))
      s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
      s.remove_suffix(1);
    return s;
  };
  for (;;) {
    const std::size_t comma = segment.find(',');
    const std::string_view item = trim(segment.substr(0, comma));
    const bool last = comma == std::string_view::npos;
    if (item.empty()) {
      if (!last) return Fail(line, "missing hex byte between commas");
    } else {
      const std::optional<DWORD> byte = ParseHexNumber(item, 2);
      if (!byte) return Fail(line, "bad hex byte (expected two hex digits)");
      data->push_back(BYTE(*byte));
    }
    if (last) return true;
    segment.remove_prefix(comma + 1);
  }
}

void Parser::SetValue(Value value) {
  Key& key = list_->keys[current_];
  if (key.values == RegistryStore::kNoValues) {
    key.values = static_cast<std::uint32_t>(list_->values.size());
    list_->values.emplace_back();
  }
  std::vector<Value>& values = ValuesOf(current_);
  ValueEntry entry = EntryOf(current_, value.name,
                             static_cast<std::uint32_t>(valuePlaces_.size()));
  const auto found = valueIndex_.find(entry);
  if (found != valueIndex_.end()) {
    // A value set again keeps its place and its first spelling.
    Value& old = values[valuePlaces_[found->place].position];
    old.type = value.type;
    old.data = std::move(value.data);
    return;
  }
  valuePlaces_.push_back(
      ValuePlace{current_, static_cast<std::uint32_t>(values.size())});
  values.push_back(std::move(value));
  valueIndex_.insert(std::move(entry));
}

void Parser::DeleteValue(std::string_view name) {
  const auto found = valueIndex_.find(EntryOf(current_, name));
  if (found == valueIndex_.end()) return;
  const std::size_t position = valuePlaces_[found->place].position;
  valueIndex_.erase(found);
  std::vector<Value>& values = ValuesOf(current_);
  auto gone = valuesGone_.find(current_);
  if (position + 1 == values.size()) {
    // The last value goes at once, and the gone ones just before it with
    // it: a value set and deleted again and again takes no room.
    values.pop_back();
    if (gone != valuesGone_.end()) {
      std::vector<bool>& marks = gone->second;
      while (!values.empty() && values.size() <= marks.size() &&
             marks[values.size() - 1]) {
        values.pop_back();
      }
      marks.resize(std::min(marks.size(), values.size()));
    }
    return;
  }
  std::vector<bool>& marks = valuesGone_[current_];
  marks.resize(values.size(), false);
  marks[position] = true;
  values[position] = Value();
}

// The keys with their remaining values; a key below a deleted key is
// deleted too (the key above comes first in the list).
std::unique_ptr<RegistryStore::KeyList> Parser::TakeKeys() {
  for (Key& key : list_->keys) {
    if (key.parent != kNoKey && list_->keys[key.parent].deleted)
      key.deleted = true;
    if (key.deleted && key.values != RegistryStore::kNoValues) {
      list_->values[key.values] = {};
      key.values = RegistryStore::kNoValues;
    }
  }
  for (auto& [index, gone] : valuesGone_) {
    const Key& key = list_->keys[index];
    if (key.values == RegistryStore::kNoValues) continue;  // deleted
    std::vector<Value>& values = list_->values[key.values];
    std::size_t kept = 0;
    for (std::size_t v = 0; v < values.size(); ++v) {
      if (v < gone.size() && gone[v]) continue;
      if (kept != v) values[kept] = std::move(values[v]);
      ++kept;
    }
    values.resize(kept);
  }
  return std::move(list_);
}

}  // namespace

bool NormalizeKeyPath(std::string_view* path) {
  if (!path->empty() && path->back() == '\\') path->remove_suffix(1);
  if (path->empty()) return true;
  return path->front() != '\\' && path->back() != '\\' &&
         path->find("\\\\") == std::string_view::npos;
}

std::unique_ptr<RegistryStore::KeyList> ParseKeys(std::string_view bytes,
                                                  RegistryFault* fault) {
  DecodedText decoded;
  if (!DecodeFile(bytes, &decoded, fault)) return nullptr;
  return Parser(decoded.text).Run(fault);
}

}  // namespace kestrun::registry_text
