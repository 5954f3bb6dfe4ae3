#include "platform/registry_edit.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/registry_lexer.h"
#include "platform/registry_parse.h"
#include "platform/registry_store.h"

namespace kestrun {
namespace {

using registry_text::Line;
using registry_text::LineKind;
using registry_text::SameName;

constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE";

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

struct Request {
  std::string_view keyPath;
  std::string_view valueName;
  std::string_view text;
  bool only = false;  // the value becomes the key's only one
};

// Whether a section line names the key `keyPath` below HKEY_LOCAL_MACHINE,
// by the store's rules for names.
bool NamesKey(std::string_view name, std::string_view keyPath) {
  const std::size_t slash = name.find('\\');
  if (slash == std::string_view::npos) return false;
  std::string_view path = name.substr(slash + 1);
  return SameName(name.substr(0, slash), kRoot) &&
         registry_text::NormalizeKeyPath(&path) && SameName(path, keyPath);
}

// What the lexer finds of the key and the value in a file's text.
struct Places {
  std::optional<Line> lastHeader;  // of the key
  // The last line setting or deleting the value: from after its '=' to the
  // end of its data; and which of `valueLines` it is.
  bool valueFound = false;
  std::size_t replaceFrom = 0, replaceTo = 0;
  std::size_t valueLine = 0;
  // Every value line of the key's sections, with its continuation lines:
  // [start, next) of each.
  std::vector<std::pair<std::size_t, std::size_t>> valueLines;
  std::string eol;  // the first line's line end
};

// The places in `text`, a text the store reads without a fault (so the
// lexer finds none).
Places Find(std::string_view text, const Request& request) {
  Places places;
  bool inKey = false;
  bool inValue = false;  // the last value line belongs to the key's value
  registry_text::Lexer lexer(text);
  RegistryFault none;
  for (Line line;
       lexer.Next(&line, &none) == registry_text::Lexer::Result::kLine;) {
    if (line.number == 1)
      places.eol = std::string(text.substr(line.end, line.next - line.end));
    switch (line.kind) {
      case LineKind::kSection:
      case LineKind::kKeyDeletion:
        inKey = line.kind == LineKind::kSection &&
                NamesKey(line.name.In(text), request.keyPath);
        if (inKey) places.lastHeader = line;
        break;
      case LineKind::kValue:
      case LineKind::kValueDeletion:
        if (!inKey) break;
        places.valueLines.push_back({line.start, line.next});
        inValue = SameName(registry_text::Unescape(line.name.In(text)),
                           request.valueName);
        if (inValue) {
          places.valueFound = true;
          places.replaceFrom = line.equals + 1;
          places.replaceTo = line.data.end();
          places.valueLine = places.valueLines.size() - 1;
        }
        break;
      case LineKind::kContinuation:
        if (!inKey) break;
        places.valueLines.back().second = line.next;
        if (inValue) places.replaceTo = line.data.end();
        break;
      case LineKind::kHeader:
      case LineKind::kBlank:
      case LineKind::kComment:
        break;
    }
  }
  return places;
}

// One change of the text: [start, end) becomes `text`.
struct Change {
  std::size_t start, end;
  std::string text;
};

std::string Apply(std::string_view text, std::vector<Change> changes) {
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) {
                     return a.start != b.start ? a.start < b.start
                                               : a.end < b.end;
                   });
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t at = 0;
  for (const Change& change : changes) {
    out.append(text.substr(at, change.start - at));
    out += change.text;
    at = change.end;
  }
  out.append(text.substr(at));
  return out;
}

bool SameValues(const RegistryStore::Value& a, const RegistryStore::Value& b) {
  return a.name == b.name && a.type == b.type && a.data == b.data;
}

// Why `after` is not `before` with only the requested value changed, or ""
// when it is.
std::string Difference(const RegistryStore& before,
                       const RegistryStore& after, const Request& request) {
  const RegistryStore::Key* target = before.FindKey(kRoot, request.keyPath);
  const std::string place = std::string(kRoot) + "\\" +
                            std::string(request.keyPath) + "\\" +
                            std::string(request.valueName);
  std::vector<BYTE> data(request.text.begin(), request.text.end());
  data.push_back(0);
  auto isEdited = [&](const RegistryStore::Value& value) {
    return SameName(value.name, request.valueName);
  };
  auto withoutEdited = [&](const std::vector<RegistryStore::Value>& values) {
    std::vector<const RegistryStore::Value*> kept;
    for (const RegistryStore::Value& value : values)
      if (!isEdited(value)) kept.push_back(&value);
    return kept;
  };

  // Every key of before, found in after with the same values.
  const std::vector<RegistryStore::Key>& keys = before.Keys();
  std::vector<const RegistryStore::Key*> found(keys.size(), nullptr);
  std::size_t live = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const RegistryStore::Key& key = keys[i];
    if (key.deleted) continue;
    ++live;
    found[i] = key.parent == RegistryStore::kNoKey
                   ? after.FindKey(key.Root(), "")
                   : after.ChildOf(*found[key.parent], before.NameOf(key));
    if (found[i] == nullptr)
      return "the key " + std::string(key.Root()) + "\\" + before.PathOf(key) +
             " would be lost";
    if (&key == target) continue;
    const std::vector<RegistryStore::Value>& was = before.ValuesOf(key);
    const std::vector<RegistryStore::Value>& is = after.ValuesOf(*found[i]);
    if (!std::equal(was.begin(), was.end(), is.begin(), is.end(), SameValues))
      return "the values of " + std::string(key.Root()) + "\\" +
             before.PathOf(key) + " would change";
  }

  // The key itself, and the keys above it it brings into being (with no
  // value of their own); nothing else new.
  const RegistryStore::Key* key = after.FindKey(kRoot, "");
  const RegistryStore::Key* beforeKey = before.FindKey(kRoot, "");
  std::size_t made = 0;
  for (std::size_t start = 0; start < request.keyPath.size();) {
    const std::size_t end =
        std::min(request.keyPath.find('\\', start), request.keyPath.size());
    const std::string_view name = request.keyPath.substr(start, end - start);
    key = key == nullptr ? nullptr : after.ChildOf(*key, name);
    beforeKey = beforeKey == nullptr ? nullptr : before.ChildOf(*beforeKey, name);
    if (key == nullptr) return place + " would not be set";
    if (beforeKey == nullptr) {
      ++made;
      if (end < request.keyPath.size() && !after.ValuesOf(*key).empty())
        return "a new key above " + place + " would hold values";
    }
    start = end + 1;
  }
  std::size_t afterLive = 0;
  for (const RegistryStore::Key& k : after.Keys()) afterLive += !k.deleted;
  if (afterLive != live + made) return "keys would be added";

  const std::vector<RegistryStore::Value>& values = after.ValuesOf(*key);
  std::size_t edited = 0;
  for (const RegistryStore::Value& value : values) {
    if (!isEdited(value)) continue;
    ++edited;
    if (value.type != REG_SZ || value.data != data)
      return place + " would not hold the text";
  }
  if (edited != 1) return place + " would not be set";
  if (request.only) {
    if (values.size() != 1) return place + " would not be the key's only value";
    return "";
  }
  const std::vector<const RegistryStore::Value*> was =
      target == nullptr ? std::vector<const RegistryStore::Value*>()
                        : withoutEdited(before.ValuesOf(*target));
  const std::vector<const RegistryStore::Value*> is = withoutEdited(values);
  if (!std::equal(was.begin(), was.end(), is.begin(), is.end(),
                  [](const RegistryStore::Value* a,
                     const RegistryStore::Value* b) {
                    return SameValues(*a, *b);
                  }))
    return "the other values beside " + place + " would change";
  return "";
}

std::optional<std::string> Edit(std::string_view bytes, const Request& request,
                                std::string* fault) {
  if (request.text.find_first_of(std::string_view("\r\n\0", 3)) !=
      std::string_view::npos) {
    *fault = "a line break or a NUL cannot be stored in a text value";
    return std::nullopt;
  }
  if (!registry_text::IsWellFormedUtf8(request.text)) {
    *fault = "the text is not UTF-8, so it cannot be stored in the file";
    return std::nullopt;
  }
  RegistryFault readFault;
  const RegistryStore before = RegistryStore::Parse(bytes, &readFault);
  registry_text::DecodedText decoded;
  if (readFault.text.empty()) registry_text::DecodeFile(bytes, &decoded, &readFault);
  if (!readFault.text.empty()) {
    *fault = readFault.line > 0
                 ? "line " + std::to_string(readFault.line) + ": " +
                       readFault.text
                 : readFault.text;
    return std::nullopt;
  }
  const std::string_view text = decoded.text;
  const Places places = Find(text, request);
  const std::string eol =
      !places.eol.empty()
          ? places.eol
          : (decoded.encoding == registry_text::Encoding::kUtf16 ? "\r\n"
                                                                 : "\n");
  const std::string setting =
      Quoted(request.valueName) + "=" + Quoted(request.text);

  // The key's other value lines, which go when the value is to be its only
  // one; with `keepValueLine`, the last line of the value itself stays.
  auto removals = [&](bool keepValueLine) {
    std::vector<Change> changes;
    if (!request.only) return changes;
    for (std::size_t i = 0; i < places.valueLines.size(); ++i) {
      if (keepValueLine && i == places.valueLine) continue;
      changes.push_back({places.valueLines[i].first,
                         places.valueLines[i].second, std::string()});
    }
    return changes;
  };

  std::vector<std::string> candidates;
  if (places.valueFound) {
    std::vector<Change> changes = removals(true);
    changes.push_back(
        {places.replaceFrom, places.replaceTo, Quoted(request.text)});
    candidates.push_back(Apply(text, std::move(changes)));
  }
  if (places.lastHeader) {
    const Line& header = *places.lastHeader;
    const bool ended = header.next > header.end;
    const std::string lineEnd =
        ended ? std::string(text.substr(header.end, header.next - header.end))
              : eol;
    std::vector<Change> changes = removals(false);
    changes.push_back({header.next, header.next,
                       (ended ? "" : lineEnd) + setting + lineEnd});
    candidates.push_back(Apply(text, std::move(changes)));
  }
  {
    std::string edited = Apply(text, removals(false));
    if (!edited.empty() && edited.back() != '\n') edited += eol;
    // A blank line before the new section, unless there is one.
    const std::size_t lastStart =
        edited.empty() ? 0 : edited.find_last_of('\n', edited.size() - 2) + 1;
    if (edited.find_first_not_of(" \t\r\n", lastStart) != std::string::npos)
      edited += eol;
    edited += "[" + std::string(kRoot) + "\\" + std::string(request.keyPath) +
              "]" + eol + setting + eol;
    candidates.push_back(std::move(edited));
  }
  std::string why;
  for (const std::string& edited : candidates) {
    std::string out = registry_text::EncodeFile(edited, decoded.encoding);
    RegistryFault afterFault;
    const RegistryStore after = RegistryStore::Parse(out, &afterFault);
    why = afterFault.text.empty()
              ? Difference(before, after, request)
              : "the edited file would not read: " + afterFault.text;
    if (why.empty()) return out;
  }
  *fault = "the value cannot be set in this file without changing more: " + why;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> SetTextValueInExport(std::string_view bytes,
                                                std::string_view keyPath,
                                                std::string_view valueName,
                                                std::string_view text,
                                                std::string* fault) {
  return Edit(bytes, {keyPath, valueName, text, false}, fault);
}

std::optional<std::string> SetOnlyTextValueInExport(std::string_view bytes,
                                                    std::string_view keyPath,
                                                    std::string_view valueName,
                                                    std::string_view text,
                                                    std::string* fault) {
  return Edit(bytes, {keyPath, valueName, text, true}, fault);
}

std::string NewExportWithTextValue(std::string_view keyPath,
                                   std::string_view valueName,
                                   std::string_view text) {
  return "Windows Registry Editor Version 5.00\n\n[" + std::string(kRoot) +
         "\\" + std::string(keyPath) + "]\n" + Quoted(valueName) + "=" +
         Quoted(text) + "\n";
}

}  // namespace kestrun
