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

// The "parent" of a root key.
inline constexpr std::size_t kNoParentKey = SIZE_MAX;

// Maps (index of the key above, name) to the key's index. The names are
// views: the text they view must outlive the index. Open addressing over one
// array, so that an entry costs no allocation of its own.
class KeyIndex {
 public:
  std::optional<std::size_t> Find(std::size_t parent,
                                  std::string_view name) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t hash = Hash(parent, name);
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.key == kEmpty) return std::nullopt;
      if (slot.key != kErased && slot.hash == hash && slot.parent == parent &&
          SameName(slot.name, name)) {
        return slot.key;
      }
    }
  }
  // False, changing nothing, when the parent already has a key of that name.
  bool Insert(std::size_t parent, std::string_view name, std::size_t key) {
    if (Find(parent, name)) return false;
    if (2 * (used_ + 1) > slots_.size()) Grow();
    Place(Slot{Hash(parent, name), parent, name, key});
    ++used_;
    return true;
  }
  void Erase(std::size_t parent, std::string_view name) {
    if (slots_.empty()) return;
    const std::size_t hash = Hash(parent, name);
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.key == kEmpty) return;
      if (slot.key != kErased && slot.hash == hash && slot.parent == parent &&
          SameName(slot.name, name)) {
        slot.key = kErased;  // still counted in used_ until the next growth
        return;
      }
    }
  }

 private:
  static constexpr std::size_t kEmpty = SIZE_MAX;
  static constexpr std::size_t kErased = SIZE_MAX - 1;

  struct Slot {
    std::size_t hash = 0;
    std::size_t parent = 0;
    std::string_view name;
    std::size_t key = kEmpty;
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
  static std::size_t Hash(std::size_t parent, std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : name) {
      h ^= static_cast<unsigned char>(Fold(c));
      h *= 1099511628211ull;
    }
    h ^= std::uint64_t{parent} + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }

  std::size_t mask() const { return slots_.size() - 1; }

  void Place(const Slot& entry) {
    for (std::size_t i = entry.hash & mask();; i = (i + 1) & mask()) {
      if (slots_[i].key == kEmpty) {
        slots_[i] = entry;
        return;
      }
    }
  }

  // Doubles the array (a power of two, at most half full) and drops erased
  // entries.
  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{});
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.key == kEmpty || slot.key == kErased) continue;
      Place(slot);
      ++used_;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;  // slots holding an entry or an erased mark
};

}  // namespace kestrun::registry_text

#endif  // KESTRUN_PLATFORM_REGISTRY_KEY_INDEX_H_
