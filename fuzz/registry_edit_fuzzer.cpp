// Fuzz target: the configuration editor. For any file the store reads, an
// edit of HKEY_LOCAL_MACHINE\SOFTWARE\Zorvex "Sound" (or of the card's
// Devices key, to hold one value alone) must be made, and must read back as
// the same configuration but for that value (and the keys above it, brought
// into being without values).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_edit.h"
#include "platform/registry_store.h"

namespace {

using kestrun::RegistryStore;

constexpr char kZorvex[] = "SOFTWARE\\Zorvex";
constexpr char kDevices[] =
    "SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0\\"
    "Devices";

std::string Folded(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Every key that is not deleted, by its folded root and path, with its
// values as they stand; `key` (folded) without the values named `name`, or
// without any value when `name` is empty.
std::map<std::string, std::vector<std::string>> Dump(
    const RegistryStore& store, const std::string& key,
    const std::string& name) {
  std::map<std::string, std::vector<std::string>> dump;
  for (const RegistryStore::Key& k : store.Keys()) {
    if (k.deleted) continue;
    const std::string path =
        Folded(std::string(k.Root()) + "\\" + store.PathOf(k));
    std::vector<std::string>& values = dump[path];
    for (const RegistryStore::Value& v : store.ValuesOf(k)) {
      if (path == key && (name.empty() || Folded(v.name) == name)) continue;
      values.push_back(v.name + '\0' + std::to_string(v.type) + '\0' +
                       std::string(v.data.begin(), v.data.end()));
    }
  }
  return dump;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  static const char* const kTexts[] = {"/b.bnk", "C:\\Banks\\x \"q\".bnk",
                                       "ROM", "", "/m\xC3\xBCsik/\xF0\x9F\x8E\xB5"};
  const bool card = (data[0] & 0x80) != 0;
  const std::string text = card ? "" : kTexts[data[0] % 5];
  const std::string value = card ? "K" + std::to_string(data[0] % 3) : "Sound";
  const std::string_view file(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  kestrun::RegistryFault fault;
  const RegistryStore before = RegistryStore::Parse(file, &fault);
  if (!fault.text.empty()) return 0;

  std::string why;
  const std::optional<std::string> edited =
      card ? kestrun::SetOnlyTextValueInExport(file, kDevices, value, text, &why)
           : kestrun::SetTextValueInExport(file, kZorvex, value, text, &why);
  if (!edited) std::abort();  // a file that reads is always edited

  const RegistryStore after = RegistryStore::Parse(*edited, &fault);
  if (!fault.text.empty()) std::abort();
  const std::string key =
      Folded(std::string("HKEY_LOCAL_MACHINE\\") + (card ? kDevices : kZorvex));
  const std::string name = card ? std::string() : Folded(value);
  std::map<std::string, std::vector<std::string>> was = Dump(before, key, name);
  std::map<std::string, std::vector<std::string>> is = Dump(after, key, name);
  // The key and those above it may come into being, without values.
  for (std::size_t at = key.find('\\'); at != std::string::npos;
       at = key.find('\\', at + 1)) {
    const std::string above = key.substr(0, at);
    if (!was.count(above) && is.count(above) && is[above].empty())
      is.erase(above);
  }
  if (!was.count(key) && is.count(key) && is[key].empty()) is.erase(key);
  if (was != is) std::abort();

  // The value itself, as the loader reads it.
  const RegistryStore::Key* k =
      after.FindKey("HKEY_LOCAL_MACHINE", card ? kDevices : kZorvex);
  if (k == nullptr) std::abort();
  std::vector<kestrun::BYTE> expected(text.begin(), text.end());
  expected.push_back(0);
  std::size_t found = 0;
  for (const RegistryStore::Value& v : after.ValuesOf(*k)) {
    if (Folded(v.name) != Folded(value)) continue;
    ++found;
    if (v.type != kestrun::REG_SZ || v.data != expected) std::abort();
  }
  if (found != 1) std::abort();
  if (card && after.ValuesOf(*k).size() != 1) std::abort();
  return 0;
}
