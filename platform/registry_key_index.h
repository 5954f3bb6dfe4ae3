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
#include <unordered_map>

namespace kestrun::registry_text {

// The "parent" of a root key.
inline constexpr std::size_t kNoParentKey = SIZE_MAX;

// Maps (index of the key above, name) to the key's index. The names are
// views: the text they view must outlive the index.
class KeyIndex {
 public:
  std::optional<std::size_t> Find(std::size_t parent,
                                  std::string_view name) const {
    auto it = children_.find(ChildName{parent, name});
    if (it == children_.end()) return std::nullopt;
    return it->second;
  }
  // False, changing nothing, when the parent already has a key of that name.
  bool Insert(std::size_t parent, std::string_view name, std::size_t key) {
    return children_.try_emplace(ChildName{parent, name}, key).second;
  }
  void Erase(std::size_t parent, std::string_view name) {
    children_.erase(ChildName{parent, name});
  }

 private:
  struct ChildName {
    std::size_t parent;
    std::string_view name;
  };
  static char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  struct Hash {
    std::size_t operator()(const ChildName& child) const {
      // FNV-1a over the parent's index and the folded name.
      std::uint64_t h = 14695981039346656037ull;
      auto mix = [&h](unsigned char byte) {
        h ^= byte;
        h *= 1099511628211ull;
      };
      for (int shift = 0; shift < 64; shift += 8) {
        mix(static_cast<unsigned char>(std::uint64_t{child.parent} >> shift));
      }
      for (char c : child.name) mix(static_cast<unsigned char>(Fold(c)));
      return static_cast<std::size_t>(h);
    }
  };
  struct Equal {
    bool operator()(const ChildName& a, const ChildName& b) const {
      if (a.parent != b.parent || a.name.size() != b.name.size()) return false;
      for (std::size_t i = 0; i < a.name.size(); ++i) {
        if (Fold(a.name[i]) != Fold(b.name[i])) return false;
      }
      return true;
    }
  };

  std::unordered_map<ChildName, std::size_t, Hash, Equal> children_;
};

}  // namespace kestrun::registry_text

#endif  // KESTRUN_PLATFORM_REGISTRY_KEY_INDEX_H_
