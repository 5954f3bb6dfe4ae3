// The configuration store's lookup of a key by the key above it and its own
// name, without regard to ASCII case. A key path is found one name at a time
// through this index, so a lookup costs the length of the path, and the
// store keeps each name once however deep its key lies.
//
// Thread rules: a plain container; one thread at a time while it changes,
// any number of readers afterwards.
#ifndef KESTRUN_PLATFORM_REGISTRY_KEY_INDEX_H_
#define KESTRUN_PLATFORM_REGISTRY_KEY_INDEX_H_

#include <algorithm>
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
// the key's index; the key's parent and name come from `names`, a function
// that takes a key's index and gives std::pair<std::size_t,
// std::string_view>{parent, name}. The names are views: the text they view
// must outlive the index. Open addressing with linear probing over one array
// kept at most three quarters full, so that an entry costs a four-byte slot
// (and the slots kept free) and no allocation of its own; an erased entry
// leaves no mark behind, so that a name erased and inserted again and again
// costs what it cost the first time.
class KeyIndex {
 public:
  template <typename Names>
  std::optional<std::size_t> Find(std::size_t parent, std::string_view name,
                                  const Names& names) const {
    const std::size_t slot = Locate(parent, name, names);
    if (slot == kNowhere) return std::nullopt;
    return slots_[slot];
  }
  // False, changing nothing, when the parent already has a key of that name.
  // `key` must already be known to `names`.
  template <typename Names>
  bool Insert(std::size_t parent, std::string_view name, std::size_t key,
              const Names& names) {
    if (Locate(parent, name, names) != kNowhere) return false;
    InsertNew(parent, name, key, names);
    return true;
  }
  // Insert for a key whose parent is known to have no key of that name.
  template <typename Names>
  void InsertNew(std::size_t parent, std::string_view name, std::size_t key,
                 const Names& names) {
    InsertNewHashed(Hash(parent, name), key, names);
  }
  // InsertNew in steps, for a run of many new keys (a deep path): Hash each,
  // Prefetch the slots of the keys a few places ahead, then InsertNewHashed,
  // so that the run does not wait for memory once a key.
  static std::uint64_t Hash(std::size_t parent, std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a, folded
    for (char c : name) {
      h ^= static_cast<unsigned char>(Fold(c));
      h *= 1099511628211ull;
    }
    h ^= std::uint64_t{parent} + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    // The whole finalizer of MurmurHash3, so that keys that differ only in
    // their parent's index (a deep path of one name) spread over the array.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
  }
  void Prefetch(std::uint64_t hash) const {
#if defined(__GNUC__)
    // A prefetch never faults, so an empty array needs no test (and g++
    // drops a prefetch behind one).
    __builtin_prefetch(slots_.data() + Home(hash));
#else
    (void)hash;
#endif
  }
  template <typename Names>
  void InsertNewHashed(std::uint64_t hash, std::size_t key,
                       const Names& names) {
    if (!Holds(used_ + 1)) Resize(std::max<std::size_t>(16, 2 * slots_.size()),
                                  names);
    Place(hash, static_cast<std::uint32_t>(key));
    ++used_;
  }
  template <typename Names>
  void Erase(std::size_t parent, std::string_view name, const Names& names) {
    std::size_t hole = Locate(parent, name, names);
    if (hole == kNowhere) return;
    // Backward shift: each entry further along the run moves into the hole
    // unless its home lies after the hole (then it is found where it is).
    for (std::size_t i = Next(hole);; i = Next(i)) {
      const std::uint32_t key = slots_[i];
      if (key == kEmpty) break;
      const auto [keyParent, keyName] = names(std::size_t{key});
      const std::size_t home = Home(Hash(keyParent, keyName));
      const bool homeAfterHole =
          hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (homeAfterHole) continue;
      slots_[hole] = key;
      hole = i;
    }
    slots_[hole] = kEmpty;
    --used_;
  }
  // Room for `count` entries in all without growing.
  template <typename Names>
  void Reserve(std::size_t count, const Names& names) {
    if (!Holds(count)) Resize(count + count / 3 + 1, names);
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  static constexpr std::size_t kNowhere = SIZE_MAX;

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
  // True when `count` entries keep the array at most three quarters full.
  bool Holds(std::size_t count) const { return 4 * count <= 3 * slots_.size(); }
  // The first slot an entry's probe looks at: the hash's high half scaled to
  // the array, which need not be a power of two.
  std::size_t Home(std::uint64_t hash) const {
    return static_cast<std::size_t>(((hash >> 32) * slots_.size()) >> 32);
  }
  std::size_t Next(std::size_t i) const {
    return i + 1 == slots_.size() ? 0 : i + 1;
  }

  template <typename Names>
  std::size_t Locate(std::size_t parent, std::string_view name,
                     const Names& names) const {
    if (slots_.empty()) return kNowhere;
    for (std::size_t i = Home(Hash(parent, name));; i = Next(i)) {
      const std::uint32_t key = slots_[i];
      if (key == kEmpty) return kNowhere;
      const auto [keyParent, keyName] = names(std::size_t{key});
      if (keyParent == parent && SameName(keyName, name)) return i;
    }
  }

  void Place(std::uint64_t hash, std::uint32_t key) {
    for (std::size_t i = Home(hash);; i = Next(i)) {
      if (slots_[i] == kEmpty) {
        slots_[i] = key;
        return;
      }
    }
  }

  // Makes the array `size` slots long and places every entry again.
  template <typename Names>
  void Resize(std::size_t size, const Names& names) {
    std::vector<std::uint32_t> old;
    old.swap(slots_);
    slots_.assign(size, kEmpty);
    for (const std::uint32_t key : old) {
      if (key == kEmpty) continue;
      const auto [parent, name] = names(std::size_t{key});
      Place(Hash(parent, name), key);
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t used_ = 0;  // slots holding an entry
};

}  // namespace kestrun::registry_text

#endif  // KESTRUN_PLATFORM_REGISTRY_KEY_INDEX_H_
