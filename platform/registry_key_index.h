// The configuration store's lookup of a key by the key above it and its own
// name, without regard to ASCII case. A key path is found one name at a time
// through this index, so a lookup costs the length of the path, and the
// store keeps each name once however deep its key lies.
//
// Thread rules: a plain container; one thread at a time while it changes,
// any number of readers afterwards.
#ifndef KESTRUN_PLATFORM_REGISTRY_KEY_INDEX_H_
#define KESTRUN_PLATFORM_REGISTRY_KEY_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrun::registry_text {

// The "parent" of a root key. A key's index is below it, so that a parent
// fits in 32 bits.
inline constexpr std::size_t kNoParentKey = UINT32_MAX;
// The most keys an index holds: indexes from 0 to kNoParentKey - 2.
inline constexpr std::size_t kMaxKeys = UINT32_MAX - 1;

// Maps (index of the key above, name) to the key's index. A slot holds only
// the key's index and part of its hash; the key's parent and name come from
// `names`, a function that takes a key's index and gives
// std::pair<std::size_t, std::string_view>{parent, name}. The names are
// views: the text they view must outlive the index. Open addressing over one
// array, so that an entry costs eight bytes and no allocation of its own.
class KeyIndex {
 public:
  template <typename Names>
  std::optional<std::size_t> Find(std::size_t parent, std::string_view name,
                                  const Names& names) const {
    const Slot* slot = Locate(parent, name, names);
    if (slot == nullptr) return std::nullopt;
    return slot->key;
  }
  // False, changing nothing, when the parent already has a key of that name.
  // `key` must already be known to `names`.
  template <typename Names>
  bool Insert(std::size_t parent, std::string_view name, std::size_t key,
              const Names& names) {
    if (Locate(parent, name, names) != nullptr) return false;
    InsertNew(parent, name, key, names);
    return true;
  }
  // Insert for a key whose parent is known to have no key of that name.
  template <typename Names>
  void InsertNew(std::size_t parent, std::string_view name, std::size_t key,
                 const Names& names) {
    if (2 * (used_ + 1) > slots_.size()) Resize(2 * (used_ + 1), names);
    Place(Hash(parent, name), static_cast<std::uint32_t>(key));
    ++used_;
  }
  // Removes the entry and closes the gap behind it, so that no mark of it
  // is left for later lookups to step over: a name erased and inserted again
  // a million times costs what it cost the first time.
  template <typename Names>
  void Erase(std::size_t parent, std::string_view name, const Names& names) {
    const Slot* found = Locate(parent, name, names);
    if (found == nullptr) return;
    std::size_t hole = static_cast<std::size_t>(found - slots_.data());
    // Backward shift: an entry further along the run moves into the hole
    // unless its home slot lies after the hole (then it is reachable where
    // it is).
    for (std::size_t i = (hole + 1) & mask();; i = (i + 1) & mask()) {
      const Slot slot = slots_[i];
      if (slot.key == kEmpty) break;
      const std::size_t home = Home(slot.tag);
      const bool homeAfterHole =
          hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (homeAfterHole) continue;
      slots_[hole] = slot;
      hole = i;
    }
    slots_[hole] = Slot{};
    --used_;
  }
  // Room for `count` entries in all without growing.
  template <typename Names>
  void Reserve(std::size_t count, const Names& names) {
    if (2 * count > slots_.size()) Resize(2 * count, names);
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  struct Slot {
    std::uint32_t tag = 0;  // the hash's high half, which picks its home
    std::uint32_t key = kEmpty;
  };

  static char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  static bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
  }
  // FNV-1a over the folded name, then mixed with the parent's index.
  static std::uint64_t Hash(std::size_t parent, std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : name) {
      h ^= static_cast<unsigned char>(Fold(c));
      h *= 1099511628211ull;
    }
    h ^= std::uint64_t{parent} + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
  }
  static std::uint32_t Tag(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32);
  }

  std::size_t mask() const { return slots_.size() - 1; }
  // The first slot an entry's probe looks at. Taken from the tag alone, so
  // that Erase can tell it from a slot without the entry's name.
  std::size_t Home(std::uint32_t tag) const {
    return static_cast<std::size_t>(tag) & mask();
  }

  template <typename Names>
  const Slot* Locate(std::size_t parent, std::string_view name,
                     const Names& names) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t hash = Hash(parent, name);
    const std::uint32_t tag = Tag(hash);
    for (std::size_t i = Home(tag);; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.key == kEmpty) return nullptr;
      if (slot.tag != tag) continue;
      const auto [slotParent, slotName] = names(std::size_t{slot.key});
      if (slotParent == parent && SameName(slotName, name)) return &slot;
    }
  }

  void Place(std::uint64_t hash, std::uint32_t key) {
    for (std::size_t i = Home(Tag(hash));; i = (i + 1) & mask()) {
      if (slots_[i].key == kEmpty) {
        slots_[i] = Slot{Tag(hash), key};
        return;
      }
    }
  }

  // Makes the array a power of two of at least `atLeast` slots (at most
  // half full).
  template <typename Names>
  void Resize(std::size_t atLeast, const Names& names) {
    std::size_t size = slots_.empty() ? 16 : slots_.size();
    while (size < atLeast) size *= 2;
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size, Slot{});
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.key == kEmpty) continue;
      const auto [parent, name] = names(std::size_t{slot.key});
      Place(Hash(parent, name), slot.key);
      ++used_;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;  // slots holding an entry
};

}  // namespace kestrun::registry_text

#endif  // KESTRUN_PLATFORM_REGISTRY_KEY_INDEX_H_
