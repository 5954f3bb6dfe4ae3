#include "platform/registry_edit.h"

#include <cstddef>
#include <vector>

#include "platform/registry_parse.h"
#include "platform/registry_store.h"

namespace kestrun {
namespace {

constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE";

// UTF-8 into UTF-16LE; false on bytes that are not UTF-8.
bool Utf8ToUtf16(std::string_view text, std::string* out) {
  auto put = [&](char32_t u) {
    out->push_back(char(u & 0xFF));
    out->push_back(char(u >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2
                            : (c >> 3) == 30 ? 3 : -1;
    if (more < 0) return false;
    char32_t code = more == 0 ? c : c & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      if (i + k >= text.size()) return false;
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 2) return false;
      code = (code << 6) | (next & 0x3F);
    }
    i += more + 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
  }
  return true;
}

struct Line {
  std::size_t start = 0;  // offset of its first byte in the text
  std::string_view body;  // without its line end
  std::string_view end;   // "\r\n", "\n" or "" (the last line, unended)
};

std::vector<Line> LinesOf(std::string_view text) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    Line line;
    line.start = at;
    if (nl == std::string_view::npos) {
      line.body = text.substr(at);
      at = text.size();
    } else {
      std::size_t bodyEnd = nl;
      if (bodyEnd > at && text[bodyEnd - 1] == '\r') --bodyEnd;
      line.body = text.substr(at, bodyEnd - at);
      line.end = text.substr(bodyEnd, nl + 1 - bodyEnd);
      at = nl + 1;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The quoted name at the start of a value line ("name"=...), unescaped, and
// where its '=' lies; false when the line sets no named value.
bool ValueName(std::string_view body, std::string* name, std::size_t* equals) {
  std::size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
  if (i >= body.size() || body[i] != '"') return false;
  for (++i; i < body.size() && body[i] != '"'; ++i) {
    if (body[i] == '\\' && i + 1 < body.size()) ++i;
    name->push_back(body[i]);
  }
  if (i >= body.size()) return false;
  for (++i; i < body.size() && (body[i] == ' ' || body[i] == '\t'); ++i) {
  }
  if (i >= body.size() || body[i] != '=') return false;
  *equals = i;
  return true;
}

bool SameKey(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == '\\') a.remove_suffix(1);
  while (!b.empty() && b.back() == '\\') b.remove_suffix(1);
  return registry_text::SameName(a, b);
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Whether the export `bytes` holds `text` as the value.
bool Holds(std::string_view bytes, std::string_view keyPath,
           std::string_view valueName, std::string_view text) {
  RegistryFault fault;
  RegistryStore store = RegistryStore::Parse(bytes, &fault);
  if (!fault.text.empty()) return false;
  const std::string key(keyPath);
  HKEY opened = 0;
  if (store.RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ,
                          &opened) != ERROR_SUCCESS)
    return false;
  std::vector<BYTE> data(text.size() + 2);
  DWORD size = static_cast<DWORD>(data.size());
  DWORD type = REG_NONE;
  const std::string name(valueName);
  const LONG read =
      store.RegQueryValueExA(opened, name.c_str(), &type, data.data(), &size);
  store.RegCloseKey(opened);
  return read == ERROR_SUCCESS && type == REG_SZ &&
         size == text.size() + 1 &&
         std::string_view(reinterpret_cast<const char*>(data.data()),
                          text.size()) == text &&
         data[text.size()] == 0;
}

}  // namespace

std::optional<std::string> SetTextValueInExport(std::string_view bytes,
                                                std::string_view keyPath,
                                                std::string_view valueName,
                                                std::string_view text,
                                                std::string* fault) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) !=
      std::string_view::npos) {
    *fault = "a line break or a NUL cannot be stored in a text value";
    return std::nullopt;
  }
  RegistryFault readFault;
  RegistryStore::Parse(bytes, &readFault);
  if (!readFault.text.empty()) {
    *fault = readFault.line > 0
                 ? "line " + std::to_string(readFault.line) + ": " +
                       readFault.text
                 : readFault.text;
    return std::nullopt;
  }

  // The text as UTF-8, and what comes before it (a byte order mark).
  const bool utf16 =
      bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  std::string mark;
  std::string body;
  if (utf16) {
    mark = bytes.substr(0, 2);
    RegistryFault unreadable;
    if (!registry_text::Utf16ToUtf8(bytes.substr(2), &body, &unreadable)) {
      *fault = "the file's UTF-16 text cannot be read";
      return std::nullopt;
    }
  } else {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") mark = bytes.substr(0, 3);
    body = bytes.substr(mark.size());
  }
  std::string encodedText;
  if (utf16 && !Utf8ToUtf16(text, &encodedText)) {
    *fault = "the text is not UTF-8, so it cannot be stored in a UTF-16 file";
    return std::nullopt;
  }
  auto encode = [&](const std::string& edited) -> std::optional<std::string> {
    if (!utf16) return mark + edited;
    std::string out = mark;
    if (!Utf8ToUtf16(edited, &out)) return std::nullopt;
    return out;
  };

  // Where the key's sections and the value's last setting lie.
  const std::vector<Line> lines = LinesOf(body);
  int lastHeader = -1;
  int valueFirst = -1, valueLast = -1;
  std::size_t valueEquals = 0;
  bool inKey = false;
  bool continued = false;  // the line before ended a hex line with '\'
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    const std::string_view trimmed = TrimBlanks(lines[i].body);
    const bool wasContinued = continued;
    continued = !trimmed.empty() && trimmed.back() == '\\' &&
                trimmed.front() != ';';
    if (wasContinued) {
      if (valueLast == i - 1 && inKey && valueFirst >= 0) valueLast = i;
      continue;
    }
    if (!trimmed.empty() && trimmed.front() == '[') {
      continued = false;
      const std::size_t close = trimmed.rfind(']');
      std::string_view name =
          trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos
                                                            : close - 1);
      inKey = false;
      if (!name.empty() && name.front() != '-' &&
          SameKey(name, std::string(kRoot) + "\\" + std::string(keyPath))) {
        inKey = true;
        lastHeader = i;
      }
      continue;
    }
    std::string name;
    std::size_t equals = 0;
    if (inKey && ValueName(lines[i].body, &name, &equals) &&
        registry_text::SameName(name, valueName)) {
      valueFirst = valueLast = i;
      valueEquals = equals;
    }
  }
  const std::string_view eol = !lines.empty() && !lines[0].end.empty()
                                   ? lines[0].end
                                   : std::string_view(utf16 ? "\r\n" : "\n");
  const std::string setting = Quoted(valueName) + "=" + Quoted(text);

  std::vector<std::string> candidates;
  if (valueFirst >= 0) {
    const Line& first = lines[valueFirst];
    const Line& last = lines[valueLast];
    std::string edited = body.substr(0, first.start + valueEquals + 1);
    edited += Quoted(text);
    edited += last.end;
    edited += body.substr(last.start + last.body.size() + last.end.size());
    candidates.push_back(std::move(edited));
  }
  if (lastHeader >= 0) {
    const Line& header = lines[lastHeader];
    const std::size_t after = header.start + header.body.size() +
                              header.end.size();
    std::string edited = body.substr(0, after);
    const std::string_view lineEnd = header.end.empty() ? eol : header.end;
    if (header.end.empty()) edited += lineEnd;
    edited += setting;
    edited += lineEnd;
    edited += body.substr(after);
    candidates.push_back(std::move(edited));
  }
  {
    std::string edited = body;
    if (!edited.empty() && edited.back() != '\n') edited += eol;
    if (!lines.empty() && !TrimBlanks(lines.back().body).empty())
      edited += eol;
    edited += "[" + std::string(kRoot) + "\\" + std::string(keyPath) + "]";
    edited += eol;
    edited += setting;
    edited += eol;
    candidates.push_back(std::move(edited));
  }
  for (const std::string& edited : candidates) {
    std::optional<std::string> out = encode(edited);
    if (out && Holds(*out, keyPath, valueName, text)) return out;
  }
  *fault = "the value cannot be set in this file";
  return std::nullopt;
}

std::string NewExportWithTextValue(std::string_view keyPath,
                                   std::string_view valueName,
                                   std::string_view text) {
  return "Windows Registry Editor Version 5.00\n\n[" + std::string(kRoot) +
         "\\" + std::string(keyPath) + "]\n" + Quoted(valueName) + "=" +
         Quoted(text) + "\n";
}

}  // namespace kestrun
