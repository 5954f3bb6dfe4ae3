#include "platform/registry_parse.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/registry_key_index.h"

namespace kestrun::registry_text {
namespace {

constexpr std::string_view kVersion5Header =
    "Windows Registry Editor Version 5.00";
constexpr std::string_view kVersion4Header = "REGEDIT4";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits and nothing else.
std::optional<DWORD> ParseHex(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  DWORD value = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | DWORD(digit);
  }
  return value;
}

// A character as a fault message may show it: itself when printable ASCII.
std::string Shown(char c) {
  if (c > ' ' && c < 0x7F) return std::string(1, c);
  char text[8];
  std::snprintf(text, sizeof text, "x%02X", static_cast<unsigned char>(c));
  return text;
}

void AppendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(char(code));
  } else if (code < 0x800) {
    out->push_back(char(0xC0 | (code >> 6)));
    out->push_back(char(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(char(0xE0 | (code >> 12)));
    out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(char(0x80 | (code & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (code >> 18)));
    out->push_back(char(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(char(0x80 | (code & 0x3F)));
  }
}

// UTF-16LE code units (after the byte order mark) into UTF-8.
bool DecodeUtf16(std::string_view bytes, std::string* text,
                 RegistryFault* fault) {
  int line = 1;
  auto unit = [&](std::size_t i) {
    return char16_t(static_cast<unsigned char>(bytes[i]) |
                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char16_t u = unit(i);
    char32_t code = u;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size() &&
        unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      code = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      *fault = {line, "unpaired UTF-16 surrogate", 0};
      return false;
    }
    if (code == '\n') ++line;
    AppendUtf8(code, text);
  }
  if (i != bytes.size()) {
    *fault = {line, "UTF-16 text ends in the middle of a character", 0};
    return false;
  }
  return true;
}

// The length of the UTF-8 sequence that starts at `i`, or 0 when it is not
// well formed (a stray continuation byte, a sequence cut short, an overlong
// form, a surrogate or a code point above U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t at) {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
  };
  const unsigned lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // not overlong
    if (lead == 0xED) high = 0x9F;  // not a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // not overlong
    if (lead == 0xF4) high = 0x8F;  // not above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// The file's text as UTF-8 without a byte order mark: where it lies in
// `bytes` when it is UTF-8 already, else decoded into *storage.
bool DecodeText(std::string_view bytes, std::string* storage,
                std::string_view* text, RegistryFault* fault) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    if (!DecodeUtf16(bytes.substr(2), storage, fault)) return false;
    *text = *storage;
  } else if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    *fault = {
        1, "UTF-16 big-endian text is not read; save as UTF-16LE or UTF-8", 0};
    return false;
  } else {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
      bytes.remove_prefix(3);
    int line = 1;
    for (std::size_t i = 0; i < bytes.size();) {
      const char c = bytes[i];
      if (c == '\n') ++line;
      if (static_cast<unsigned char>(c) < 0x80) {
        ++i;
        continue;
      }
      const std::size_t length = Utf8SequenceLength(bytes, i);
      if (length == 0) {
        char shown[8];
        std::snprintf(shown, sizeof shown, "0x%02X",
                      static_cast<unsigned char>(c));
        *fault = {line,
                  std::string("invalid UTF-8 (byte ") + shown +
                      "); save the file as UTF-8, or as UTF-16LE with its "
                      "byte order mark",
                  0};
        return false;
      }
      i += length;
    }
    *text = bytes;
  }
  std::size_t nul = text->find('\0');
  if (nul != std::string::npos) {
    int line = 1;
    for (std::size_t i = 0; i < nul; ++i) line += (*text)[i] == '\n';
    *fault = {
        line,
        "NUL character in the text (UTF-16 text needs its byte order mark)", 0};
    return false;
  }
  return true;
}

// The lines of a text, one after the other, without their line ends.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}
  // The next line, or false at the end of the text.
  bool Next(std::string_view* line) {
    if (done_) return false;
    std::size_t end = rest_.find('\n');
    *line = rest_.substr(0, end);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    if (end == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(end + 1);
      done_ = rest_.empty();
    }
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = rest_.empty();
};

// Builds the keys of one file, line by line, in file order.
//
// Keys live in one list in the order they come into being, so a key always
// comes after the key above it. A deleted key is cut off from the key above
// it and marked, and so, at the end, is every key below it; a key named
// again afterwards is a new one. A value is found by its key and folded
// name through `valueIndex_`; a deleted value is dropped at once when it is
// its key's last, else marked and dropped at the end, so that nothing is
// moved while the file is read.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text), lines_(text) {}

  // The keys, or nullopt with *fault filled.
  std::optional<RegistryStore::KeyList> Run(RegistryFault* fault);

 private:
  bool Fail(std::string text) {
    fault_ = {int(line_), std::move(text), 0};
    return false;
  }
  bool ParseSection(std::string_view line);
  bool ParseValue(std::string_view line);
  bool ParseQuoted(std::string_view line, std::size_t* pos, std::string* out);
  bool ExpectEnd(std::string_view line, std::size_t pos);
  bool ParseHexList(std::string_view first, std::vector<BYTE>* data);
  RegistryStore::KeyNames Names() const {
    return {&list_.keys, &list_.names};
  }
  bool ReserveKeys();
  std::size_t RootKey(std::uint8_t root);
  std::size_t CreateKeys(std::size_t above, std::size_t from,
                         std::string_view path);
  std::vector<RegistryStore::Value>& ValuesOf(std::size_t key) {
    return list_.values[list_.keys[key].values];
  }
  // What valueIndex_ asks of a value: its key and its name.
  struct ValueNames {
    const Parser* parser;
    std::pair<std::size_t, std::string_view> operator()(std::size_t id) const {
      const ValuePlace& place = parser->valuePlaces_[id];
      const RegistryStore::Key& key = parser->list_.keys[place.key];
      return {std::size_t{place.key},
              parser->list_.values[key.values][place.position].name};
    }
  };
  void SetValue(RegistryStore::Value value);
  void DeleteValue(std::string_view name);
  RegistryStore::KeyList TakeKeys();

  static constexpr std::size_t kNoKey = SIZE_MAX;

  std::string_view text_;
  LineReader lines_;
  std::size_t line_ = 0;  // number of the line being read, from 1
  RegistryFault fault_;
  RegistryStore::KeyList list_;  // keys, their index, names and values
  // By key, for the keys that have a value deleted before their last: which
  // values are gone.
  std::unordered_map<std::size_t, std::vector<bool>> valuesGone_;
  // Where each value set so far lies, by the order it first came in.
  struct ValuePlace {
    std::uint32_t key;
    std::uint32_t position;  // in the key's values
  };
  std::vector<ValuePlace> valuePlaces_;
  // A value that is not deleted, by its key and name: its valuePlaces_ entry.
  registry_text::KeyIndex valueIndex_;
  std::size_t current_ = kNoKey;  // the open section's key
  bool inDeletion_ = false;       // the last section was a [-key]
};

std::optional<RegistryStore::KeyList> Parser::Run(RegistryFault* fault) {
  std::string_view header;
  line_ = 1;
  if (!lines_.Next(&header)) header = {};
  header = Trim(header);
  if (header != kVersion5Header && header != kVersion4Header) {
    Fail(
        "not a registry file: the first line must be \"Windows Registry Editor "
        "Version 5.00\" or \"REGEDIT4\"");
    *fault = fault_;
    return std::nullopt;
  }
  if (!ReserveKeys()) {
    *fault = fault_;
    return std::nullopt;
  }
  for (std::string_view raw; lines_.Next(&raw);) {
    ++line_;
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') continue;
    bool ok = line.front() == '[' ? ParseSection(line) : ParseValue(line);
    if (!ok) {
      *fault = fault_;
      return std::nullopt;
    }
  }
  return TakeKeys();
}

// Makes room for every key the sections may bring into being (at most one
// for each name of a section's path, and the roots, as the store may add
// HKEY_LOCAL_MACHINE), for their names and for the values, so that no list
// or index grows, and copies itself, while the file is read.
bool Parser::ReserveKeys() {
  std::size_t most = std::size(RegistryStore::kRootNames) + 1;
  std::size_t nameBytes = 0;
  std::size_t lines = 0;
  std::size_t valueLines = 0;
  LineReader all(text_);
  for (std::string_view raw; all.Next(&raw);) {
    ++lines;
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() != '[') {
      ++valueLines;  // or a hex list's next line: room to spare
      continue;
    }
    most += 1 + static_cast<std::size_t>(
                    std::count(line.begin(), line.end(), '\\'));
    nameBytes += line.size();
  }
  // A value comes from a line of its own.
  if (most > kMaxKeys || lines > kMaxKeys ||
      nameBytes > RegistryStore::kMaxNameBytes) {
    fault_ = {0, "too many keys or values in one file", 0};
    return false;
  }
  list_.keys.reserve(most);
  list_.names.reserve(nameBytes);
  list_.index.Reserve(most, Names());
  // Half full at most: a new name is looked for before it goes in, and
  // every probe of that search compares a name that lies elsewhere.
  valueIndex_.Reserve(valueLines + valueLines / 2, ValueNames{this});
  return true;
}

std::size_t Parser::RootKey(std::uint8_t root) {
  std::string_view name = RegistryStore::kRootNames[root];
  if (std::optional<std::size_t> found =
          list_.index.Find(kNoParentKey, name, Names())) {
    return *found;
  }
  RegistryStore::Key key;
  key.root = root;
  list_.keys.push_back(key);
  list_.index.Insert(kNoParentKey, name, list_.keys.size() - 1, Names());
  return list_.keys.size() - 1;
}

// Brings into being the keys of `path` (a normalized path below `root`)
// from the name that starts at `from` on, below the key `above`, the last
// that exists; returns the last key of the path. The new names are kept as
// this section spells them; the keys above keep the spelling they have.
std::size_t Parser::CreateKeys(std::size_t above, std::size_t from,
                               std::string_view path) {
  std::size_t start = from;
  if (start >= path.size()) return above;
  const auto root = static_cast<std::uint8_t>(list_.keys[above].root);
  const std::size_t base = list_.names.size();
  list_.names.append(path.substr(from));
  const std::size_t first = list_.keys.size();
  while (start < path.size()) {
    std::size_t end = std::min(path.find('\\', start), path.size());
    RegistryStore::Key key;
    key.parent = static_cast<std::uint32_t>(above);
    key.nameStart = static_cast<std::uint32_t>(base + start - from);
    key.nameLength = static_cast<std::uint32_t>(end - start);
    key.root = root;
    list_.keys.push_back(key);
    above = list_.keys.size() - 1;
    start = end + 1;
  }
  // Every new key is new below its parent (`above` was the last key that
  // exists on the path). Their slots are fetched a few keys ahead.
  constexpr std::size_t kAhead = 16;
  const RegistryStore::KeyNames names = Names();
  const std::size_t last = list_.keys.size();
  auto hash = [&](std::size_t k) {
    const auto [parent, name] = names(k);
    return KeyIndex::Hash(parent, name);
  };
  for (std::size_t k = first; k < last && k < first + kAhead; ++k)
    list_.index.Prefetch(hash(k));
  for (std::size_t k = first; k < last; ++k) {
    if (k + kAhead < last) list_.index.Prefetch(hash(k + kAhead));
    list_.index.InsertNewHashed(hash(k), k, names);
  }
  return above;
}

bool Parser::ParseSection(std::string_view line) {
  if (line.size() < 2 || line.back() != ']') {
    return Fail("key name not closed by ']' at the end of the line");
  }
  std::string_view name = line.substr(1, line.size() - 2);
  bool deletion = !name.empty() && name.front() == '-';
  if (deletion) name.remove_prefix(1);
  std::size_t slash = name.find('\\');
  std::string_view rootName = name.substr(0, slash);
  std::string_view path = slash == std::string_view::npos
                              ? std::string_view()
                              : name.substr(slash + 1);
  if (rootName.empty()) return Fail("key name without a root key");
  std::optional<std::uint8_t> root;
  for (std::size_t i = 0; i < std::size(RegistryStore::kRootNames); ++i) {
    if (SameName(rootName, RegistryStore::kRootNames[i]))
      root = static_cast<std::uint8_t>(i);
  }
  if (!root)
    return Fail(
        "unknown root key (expected HKEY_LOCAL_MACHINE or another full root name)");
  if (!NormalizeKeyPath(&path))
    return Fail("empty key name between backslashes");
  if (deletion && path.empty()) return Fail("a root key cannot be deleted");

  // Walk down as far as the keys exist.
  std::optional<std::size_t> key =
      list_.index.Find(kNoParentKey, RegistryStore::kRootNames[*root], Names());
  std::size_t start = 0;
  while (key && start < path.size()) {
    std::size_t end = std::min(path.find('\\', start), path.size());
    std::optional<std::size_t> below =
        list_.index.Find(*key, path.substr(start, end - start), Names());
    if (!below) break;
    key = below;
    start = end + 1;
  }
  const bool exists = key && start >= path.size();

  if (deletion) {
    if (exists) {
      // Cut off from the key above: no lookup reaches it or any key below
      // it any more. TakeKeys marks them all.
      RegistryStore::Key& gone = list_.keys[*key];
      list_.index.Erase(gone.parent, RegistryStore::NameIn(gone, list_.names),
                        Names());
      gone.deleted = true;
    }
    current_ = kNoKey;
    inDeletion_ = true;
    return true;
  }

  // Naming a key brings every key above it into being, as regedit does. A
  // key that exists already keeps the spelling it was first given.
  if (!exists) key = CreateKeys(key ? *key : RootKey(*root), start, path);
  current_ = *key;
  inDeletion_ = false;
  return true;
}

bool Parser::ParseQuoted(std::string_view line, std::size_t* pos,
                         std::string* out) {
  std::size_t i = *pos + 1;  // past the opening quote
  for (;;) {
    if (i >= line.size()) return Fail("unterminated string");
    char c = line[i];
    if (c == '"') break;
    if (c == '\\') {
      if (i + 1 >= line.size()) return Fail("unterminated string");
      char next = line[i + 1];
      if (next != '\\' && next != '"') {
        return Fail("unknown escape \"\\" + Shown(next) +
                    "\" in a string (a backslash is written \\\\)");
      }
      out->push_back(next);
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  *pos = i + 1;
  return true;
}

// Only blanks or a ';' comment may follow a value.
bool Parser::ExpectEnd(std::string_view line, std::size_t pos) {
  std::string_view rest = Trim(line.substr(pos));
  if (!rest.empty() && rest.front() != ';')
    return Fail("unexpected text after the value");
  return true;
}

bool Parser::ParseValue(std::string_view line) {
  if (current_ == kNoKey) {
    return Fail(inDeletion_ ? "value under a deleted key"
                            : "value outside of any key");
  }
  std::string name;
  std::size_t pos = 0;
  if (line.front() == '@') {
    pos = 1;
  } else if (line.front() == '"') {
    if (!ParseQuoted(line, &pos, &name)) return false;
  } else {
    return Fail("expected a value name in quotes, or @");
  }
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != '=')
    return Fail("expected '=' after the value name");
  ++pos;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  std::string_view data = line.substr(pos);

  if (!data.empty() && data.front() == '-') {
    if (!ExpectEnd(line, pos + 1)) return false;
    DeleteValue(name);
    return true;
  }
  RegistryStore::Value value{std::move(name), REG_SZ, {}};
  if (!data.empty() && data.front() == '"') {
    std::string text;
    if (!ParseQuoted(line, &pos, &text) || !ExpectEnd(line, pos)) return false;
    value.data.assign(text.begin(), text.end());
    value.data.push_back(0);  // text is kept as the registry returns it
  } else if (SameName(data.substr(0, 6), "dword:")) {
    std::string_view digits = data.substr(6);
    std::size_t end = 0;
    while (end < digits.size() && !IsBlank(digits[end]) && digits[end] != ';')
      ++end;
    std::optional<DWORD> number = ParseHex(digits.substr(0, end), 8);
    if (!number) return Fail("bad dword value (expected 1 to 8 hex digits)");
    if (!ExpectEnd(digits, end)) return false;
    value.type = REG_DWORD;
    for (int shift = 0; shift < 32; shift += 8)
      value.data.push_back(BYTE(*number >> shift));
  } else if (SameName(data.substr(0, 3), "hex")) {
    std::string_view rest = data.substr(3);
    if (!rest.empty() && rest.front() == ':') {
      value.type = REG_BINARY;
      rest.remove_prefix(1);
    } else {
      std::size_t close = rest.find("):");
      std::optional<DWORD> type;
      if (!rest.empty() && rest.front() == '(' &&
          close != std::string_view::npos) {
        type = ParseHex(rest.substr(1, close - 1), 8);
      }
      if (!type)
        return Fail(
            "bad hex value type (expected hex: or hex(N): with N in hex)");
      value.type = *type;
      rest.remove_prefix(close + 2);
    }
    if (!ParseHexList(rest, &value.data)) return false;
  } else {
    return Fail(
        "unknown value type (expected \"text\", dword:, hex:, hex(N): or -)");
  }
  SetValue(std::move(value));
  return true;
}

// Comma-separated bytes; a line ending in '\' goes on on the next line. A
// ';' ends the list's line as a comment (a '\' after it does not count).
bool Parser::ParseHexList(std::string_view first, std::vector<BYTE>* data) {
  std::string_view segment = first;
  for (;;) {
    std::size_t comment = segment.find(';');
    bool commented = comment != std::string_view::npos;
    segment = Trim(segment.substr(0, comment));
    bool continued = !commented && !segment.empty() && segment.back() == '\\';
    if (continued) segment = Trim(segment.substr(0, segment.size() - 1));
    for (;;) {
      std::size_t comma = segment.find(',');
      std::string_view item = Trim(segment.substr(0, comma));
      bool last = comma == std::string_view::npos;
      if (item.empty()) {
        if (!last) return Fail("missing hex byte between commas");
      } else {
        std::optional<DWORD> byte = ParseHex(item, 2);
        if (!byte) return Fail("bad hex byte (expected two hex digits)");
        data->push_back(BYTE(*byte));
      }
      if (last) break;
      segment.remove_prefix(comma + 1);
    }
    if (!continued) return true;
    if (!lines_.Next(&segment))
      return Fail("hex list goes on past the end of the file");
    ++line_;
  }
}

void Parser::SetValue(RegistryStore::Value value) {
  RegistryStore::Key& key = list_.keys[current_];
  if (key.values == RegistryStore::kNoValues) {
    key.values = static_cast<std::uint32_t>(list_.values.size());
    list_.values.emplace_back();
  }
  std::vector<RegistryStore::Value>& values = ValuesOf(current_);
  if (std::optional<std::size_t> found =
          valueIndex_.Find(current_, value.name, ValueNames{this})) {
    // A value set again keeps its place and its first spelling.
    RegistryStore::Value& old = values[valuePlaces_[*found].position];
    old.type = value.type;
    old.data = std::move(value.data);
    return;
  }
  valuePlaces_.push_back(ValuePlace{static_cast<std::uint32_t>(current_),
                                    static_cast<std::uint32_t>(values.size())});
  values.push_back(std::move(value));
  valueIndex_.InsertNew(current_, values.back().name, valuePlaces_.size() - 1,
                        ValueNames{this});
}

void Parser::DeleteValue(std::string_view name) {
  std::optional<std::size_t> found =
      valueIndex_.Find(current_, name, ValueNames{this});
  if (!found) return;
  const std::size_t position = valuePlaces_[*found].position;
  valueIndex_.Erase(current_, name, ValueNames{this});
  std::vector<RegistryStore::Value>& values = ValuesOf(current_);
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
  values[position] = RegistryStore::Value();
}

// The keys with their remaining values; a key below a deleted key is
// deleted too (the key above comes first in the list).
RegistryStore::KeyList Parser::TakeKeys() {
  for (RegistryStore::Key& key : list_.keys) {
    if (key.parent != kNoParentKey && list_.keys[key.parent].deleted) {
      key.deleted = true;
    }
    if (key.deleted && key.values != RegistryStore::kNoValues) {
      list_.values[key.values] = {};
      key.values = RegistryStore::kNoValues;
    }
  }
  for (auto& [index, gone] : valuesGone_) {
    const RegistryStore::Key& key = list_.keys[index];
    if (key.values == RegistryStore::kNoValues) continue;  // deleted
    std::vector<RegistryStore::Value>& values = list_.values[key.values];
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

bool Utf16ToUtf8(std::string_view bytes, std::string* text,
                 RegistryFault* fault) {
  return DecodeUtf16(bytes, text, fault);
}

char FoldChar(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string Fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

std::string KeyId(std::string_view root, std::string_view path) {
  std::string id = Fold(root);
  if (!path.empty()) {
    id += '\\';
    id += Fold(path);
  }
  return id;
}

std::string_view LastName(std::string_view path) {
  std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool NormalizeKeyPath(std::string_view* path) {
  if (!path->empty() && path->back() == '\\') path->remove_suffix(1);
  if (path->empty()) return true;
  return path->front() != '\\' && path->back() != '\\' &&
         path->find("\\\\") == std::string_view::npos;
}

std::optional<RegistryStore::KeyList> ParseKeys(std::string_view bytes,
                                                RegistryFault* fault) {
  std::string storage;
  std::string_view text;
  if (!DecodeText(bytes, &storage, &text, fault)) return std::nullopt;
  return Parser(text).Run(fault);
}

}  // namespace kestrun::registry_text
