/*
 * Turns the bytes of a registry export file into UTF-8 text and splits that text into classified
 * lines. DecodeFile picks the encoding from the leading bytes and refuses malformed text and NULs;
 * EncodeFile goes the other way. Lexer::Next then gives one line a call, with spans that are
 * offsets into the text, so that a caller can replace a part and keep the rest. Calls build on
 * each other: continues_, inKey_ and inDeletion_ carry what earlier lines mean for the next one.
 * Quoted names and data stay escaped in their spans until Unescape is applied, and faults are
 * values that carry a line number.
 */
#include "platform/registry_lexer.h"

#include <cstdio>

namespace kestrun::registry_text {
namespace {

// The first line, with the blanks around it trimmed, must equal this or kVersion4Header exactly,
// case included.
constexpr std::string_view kVersion5Header =
    "Windows Registry Editor Version 5.00";
constexpr std::string_view kVersion4Header = "REGEDIT4";

// A carriage return counts as a blank, so one that is left over after the line end has been cut
// off is trimmed like a space.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character as a fault message may show it: itself when printable ASCII.
std::string Shown(char c) {
  // The space itself is shown as x20, since a bare blank inside a message could not be seen.
  if (c > ' ' && c < 0x7F) return std::string(1, c);
  char text[8];
  std::snprintf(text, sizeof text, "x%02X", static_cast<unsigned char>(c));
  return text;
}

// Splits the code point into groups of six bits from the right, with the lead byte taking what is
// left. U+00E4 gives C3 (0xE4 >> 6 is 3) and A4 (the low six bits are 0x24). It does not check for
// surrogates; DecodeUtf16 refuses unpaired ones before calling it.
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
  // Stops before a lone last byte. In that case i ends one short of the size, which the test after
  // the loop reports as a character cut in half.
  for (; i + 1 < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    char32_t code = u;
    // The length test must come before unit(i + 2), which would otherwise read past the end when a
    // high surrogate is the last unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size() &&
        unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      // D83C DFB5, for example, gives 0x10000 + (0x3C << 10) + 0x3B5 = U+1F3B5. The extra step of
      // i skips the low surrogate, which would be refused as unpaired on its own.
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
  // Gives 0 beyond the end, so a position past the text fails the range tests instead of being
  // read.
  const auto byte = [&](std::size_t at) {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
  };
  const unsigned lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII: C0 AF would be
  // another spelling of '/'.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The lead byte E0 with a second byte below A0 would encode a code point under U+0800, which
    // fits in two bytes.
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

// The offset of the first byte that does not begin a well-formed sequence,
// or npos.
std::size_t FirstBadUtf8(std::string_view text) {
  // ASCII bytes are stepped over here without the full sequence check, as they make up the bulk of
  // a typical export.
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

// Counts from the start of the text each time, which is affordable because DecodeFile calls it
// just to build a fault.
int LineAt(std::string_view text, std::size_t offset) {
  int line = 1;
  for (std::size_t i = 0; i < offset; ++i) line += text[i] == '\n';
  return line;
}

}  // namespace

// The mark is cut off before the text is stored, so offsets and line numbers start after it;
// EncodeFile puts it back from `encoding`. False is returned with *fault set, and `out` may then
// be partly filled.
bool DecodeFile(std::string_view bytes, DecodedText* out,
                RegistryFault* fault) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    out->encoding = Encoding::kUtf16;
    if (!DecodeUtf16(bytes.substr(2), &out->storage, fault)) return false;
    out->text = out->storage;
  } else if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    *fault = {
        1, "UTF-16 big-endian text is not read; save as UTF-16LE or UTF-8", 0};
    return false;
  } else {
    out->encoding = Encoding::kUtf8;
    // substr stops at the end of a shorter file, so a file of fewer than three bytes compares
    // unequal and needs no size test.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
      out->encoding = Encoding::kUtf8WithMark;
      bytes.remove_prefix(3);
    }
    const std::size_t bad = FirstBadUtf8(bytes);
    if (bad != std::string_view::npos) {
      char shown[8];
      std::snprintf(shown, sizeof shown, "0x%02X",
                    static_cast<unsigned char>(bytes[bad]));
      *fault = {LineAt(bytes, bad),
                std::string("invalid UTF-8 (byte ") + shown +
                    "); save the file as UTF-8, or as UTF-16LE with its "
                    "byte order mark",
                0};
      return false;
    }
    out->text = bytes;
  }
  // Runs for every encoding. UTF-16LE text of ASCII letters without its mark passes the UTF-8
  // check, since "R" is stored as 52 00 and both bytes are valid on their own; the NUL is what
  // gives it away.
  const std::size_t nul = out->text.find('\0');
  if (nul != std::string_view::npos) {
    *fault = {
        LineAt(out->text, nul),
        "NUL character in the text (UTF-16 text needs its byte order mark)", 0};
    return false;
  }
  return true;
}

bool IsWellFormedUtf8(std::string_view text) {
  return FirstBadUtf8(text) == std::string_view::npos;
}

// Expects well-formed UTF-8 without a mark, as DecodeFile gives it. Line ends are written as they
// stand in the text.
std::string EncodeFile(std::string_view text, Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8:
      return std::string(text);
    case Encoding::kUtf8WithMark:
      return "\xEF\xBB\xBF" + std::string(text);
    case Encoding::kUtf16:
      break;
  }
  std::string out = "\xFF\xFE";
  // Two bytes for each byte of UTF-8 is an upper bound: ASCII doubles, while two-byte characters
  // stay at two bytes, three-byte ones shrink to two and four-byte ones stay at four.
  out.reserve(2 + 2 * text.size());
  auto put = [&](char32_t unit) {
    out.push_back(char(unit & 0xFF));
    out.push_back(char(unit >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    const auto byte = [&](std::size_t k) {
      return char32_t(static_cast<unsigned char>(text[i + k]));
    };
    char32_t code = byte(0);
    // C3 BC, for example, gives (0x03 << 6) | 0x3C = 0xFC.
    if (length == 2) code = ((code & 0x1F) << 6) | (byte(1) & 0x3F);
    if (length == 3)
      code = ((code & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    if (length == 4)
      code = ((code & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
             ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    // Reverses the sum in DecodeUtf16: U+1F3B5 less 0x10000 is 0xF3B5, whose upper bits 0x3C give
    // D83C and lower ten bits 0x3B5 give DFB5.
    if (code >= 0x10000) {
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
    // A malformed byte has length 0; stepping by 1 then keeps the loop from standing still.
    i += length == 0 ? 1 : length;
  }
  return out;
}

// The digits are shifted into 32 bits, so maxDigits must not exceed 8, or the leading digits would
// be pushed out unnoticed. "2a" gives 2, then (2 << 4) | 10 = 42. An empty text gives nullopt, not
// 0.
std::optional<DWORD> ParseHexNumber(std::string_view text,
                                    std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  DWORD value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | DWORD(digit);
  }
  return value;
}

// Folds ASCII letters alone. The bytes of a longer UTF-8 sequence lie outside A to Z and pass
// through, so letters with accents are compared as written.
char FoldChar(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

std::string Unescape(std::string_view written) {
  std::string text;
  text.reserve(written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Drops the backslash and keeps whatever follows, so C:\\a.bnk becomes C:\a.bnk. A single
    // backslash at the very end has nothing to escape and is kept.
    if (written[i] == '\\' && i + 1 < written.size()) ++i;
    text.push_back(written[i]);
  }
  return text;
}

// The constant false lets a bool function report a fault and leave in one return statement.
bool Lexer::Fail(const Line& line, std::string text,
                 RegistryFault* fault) const {
  *fault = {line.number, std::move(text), 0};
  return false;
}

// Lexes the line at at_ and moves past it. The order of the tests matters: the first line must be
// a header, then a pending hex list claims the line whatever it looks like, and what remains is
// told apart by its first character.
Lexer::Result Lexer::Next(Line* line, RegistryFault* fault) {
  *line = Line();
  if (ended_ || at_ >= text_.size()) {
    line->number = number_ == 0 ? 1 : number_;
    if (number_ == 0) {
      Fail(*line,
           "not a registry file: the first line must be \"Windows Registry "
           "Editor Version 5.00\" or \"REGEDIT4\"",
           fault);
      return Result::kFault;
    }
    // The last line ended in a backslash, so its list is unfinished. ended_ stays false here, and
    // a further call reports the same fault.
    if (continues_) {
      Fail(*line, "hex list goes on past the end of the file", fault);
      return Result::kFault;
    }
    ended_ = true;
    return Result::kEnd;
  }
  line->number = ++number_;
  line->start = at_;
  const std::size_t newline = text_.find('\n', at_);
  if (newline == std::string_view::npos) {
    line->end = line->next = text_.size();
  } else {
    line->end = newline;
    line->next = newline + 1;
    // For "ab\r\n" at offset 0, end becomes 2 and next 4: the line end belongs to neither the text
    // nor the following line.
    if (line->end > line->start && text_[line->end - 1] == '\r') --line->end;
  }
  at_ = line->next;

  // The line's text without blanks around it, as offsets into the text.
  const std::string_view body = text_.substr(0, line->end);
  std::size_t first = line->start, last = line->end;
  while (first < last && IsBlank(body[first])) ++first;
  while (last > first && IsBlank(body[last - 1])) --last;
  const std::string_view trimmed = body.substr(first, last - first);

  if (line->number == 1) {
    line->kind = LineKind::kHeader;
    if (trimmed != kVersion5Header && trimmed != kVersion4Header) {
      Fail(*line,
           "not a registry file: the first line must be \"Windows Registry "
           "Editor Version 5.00\" or \"REGEDIT4\"",
           fault);
      return Result::kFault;
    }
    return Result::kLine;
  }
  // Comes before the blank, comment and key tests. A blank line after "hex:01,\" is therefore a
  // continuation without bytes, and it ends the list because LexHexBytes finds no backslash on it.
  if (continues_) {
    line->kind = LineKind::kContinuation;
    LexHexBytes(body, line->start, line->start, line);
    return Result::kLine;
  }
  if (trimmed.empty()) {
    line->kind = LineKind::kBlank;
    return Result::kLine;
  }
  if (trimmed.front() == ';') {
    line->kind = LineKind::kComment;
    return Result::kLine;
  }
  if (trimmed.front() == '[') {
    // The ']' has to be the last character apart from blanks, so a comment after a key name is
    // refused.
    if (trimmed.size() < 2 || trimmed.back() != ']') {
      Fail(*line, "key name not closed by ']' at the end of the line", fault);
      return Result::kFault;
    }
    const bool deletion = trimmed.size() > 2 && trimmed[1] == '-';
    line->kind = deletion ? LineKind::kKeyDeletion : LineKind::kSection;
    const std::size_t nameStart = first + (deletion ? 2 : 1);
    // Leaves out the brackets and the '-' of a deletion: for "[-AB]" at offset 0 the name starts
    // at 2 and its length is 5 - 1 - 2 = 2.
    line->name = {nameStart, last - 1 - nameStart};
    // Both flags are set at each key line. Before the first one both are false, which is how a
    // value outside of any key is told from one under a deletion.
    inKey_ = !deletion;
    inDeletion_ = deletion;
    return Result::kLine;
  }
  if (!inKey_) {
    Fail(*line,
         inDeletion_ ? "value under a deleted key" : "value outside of any key",
         fault);
    return Result::kFault;
  }
  // Cuts the end but not the start, so positions in LexValue remain offsets into the whole text.
  return LexValue(body.substr(0, last), first, line, fault) ? Result::kLine
                                                            : Result::kFault;
}

// A value line, `body` ending where its trimmed text ends, its first
// character at `at`.
bool Lexer::LexValue(std::string_view body, std::size_t at, Line* line,
                     RegistryFault* fault) {
  std::size_t pos = at;
  if (body[pos] == '@') {
    line->defaultValue = true;
    // The default value has no written name, so its span is empty and sits just after the '@'.
    line->name = {pos + 1, 0};
    ++pos;
  } else if (body[pos] == '"') {
    if (!LexQuoted(body, &pos, &line->name, *line, fault)) return false;
  } else {
    return Fail(*line, "expected a value name in quotes, or @", fault);
  }
  while (pos < body.size() && IsBlank(body[pos])) ++pos;
  if (pos >= body.size() || body[pos] != '=')
    return Fail(*line, "expected '=' after the value name", fault);
  // Kept apart from the data's start, as blanks may stand between the two.
  line->equals = pos;
  ++pos;
  while (pos < body.size() && IsBlank(body[pos])) ++pos;
  const std::size_t dataStart = pos;
  const std::string_view data = body.substr(pos);

  if (!data.empty() && data.front() == '-') {
    line->kind = LineKind::kValueDeletion;
    return ExpectEnd(body, pos + 1, dataStart, line, fault);
  }
  line->kind = LineKind::kValue;
  if (!data.empty() && data.front() == '"') {
    line->dataKind = DataKind::kText;
    return LexQuoted(body, &pos, &line->text, *line, fault) &&
           ExpectEnd(body, pos, dataStart, line, fault);
  }
  // substr gives fewer characters when the data is short, and SameName then fails on the length.
  // The prefix matches in either case of letters.
  if (SameName(data.substr(0, 6), "dword:")) {
    line->dataKind = DataKind::kDword;
    const std::size_t digits = pos + 6;
    // A ';' ends the digits as a blank does, so "dword:1;x" is 1 with a comment. A blank right
    // after the colon leaves no digits and is refused.
    std::size_t end = digits;
    while (end < body.size() && !IsBlank(body[end]) && body[end] != ';') ++end;
    const std::optional<DWORD> number =
        ParseHexNumber(body.substr(digits, end - digits), 8);
    if (!number)
      return Fail(*line, "bad dword value (expected 1 to 8 hex digits)", fault);
    line->dword = *number;
    return ExpectEnd(body, end, dataStart, line, fault);
  }
  if (SameName(data.substr(0, 3), "hex")) {
    line->dataKind = DataKind::kHex;
    std::string_view rest = data.substr(3);
    std::size_t list = pos + 3;
    if (!rest.empty() && rest.front() == ':') {
      line->hexType = REG_BINARY;
      list += 1;
    } else {
      const std::size_t close = rest.find("):");
      std::optional<DWORD> type;
      if (!rest.empty() && rest.front() == '(' &&
          close != std::string_view::npos) {
        // For "hex(1):2f" close is 2, so the type is the one character between the brackets, and
        // list moves on by 3 and then by close + 2 to the 2 of 2f. "hex():" has an empty type and
        // is refused.
        type = ParseHexNumber(rest.substr(1, close - 1), 8);
      }
      if (!type)
        return Fail(
            *line,
            "bad hex value type (expected hex: or hex(N): with N in hex)",
            fault);
      line->hexType = *type;
      list += close + 2;
    }
    // line->kind must be set by now, since LexHexBytes treats a continuation's data start
    // differently. The digits are not checked here; they are handed on as a span.
    LexHexBytes(body, list, dataStart, line);
    return true;
  }
  return Fail(
      *line,
      "unknown value type (expected \"text\", dword:, hex:, hex(N): or -)",
      fault);
}

// A quoted string at *pos: its inside into *inside, *pos past its closing
// quote. Only the escapes \\ and \" are allowed.
bool Lexer::LexQuoted(std::string_view body, std::size_t* pos, Span* inside,
                      const Line& line, RegistryFault* fault) const {
  const std::size_t open = *pos + 1;
  std::size_t i = open;
  for (;;) {
    if (i >= body.size()) return Fail(line, "unterminated string", fault);
    const char c = body[i];
    if (c == '"') break;
    if (c == '\\') {
      if (i + 1 >= body.size()) return Fail(line, "unterminated string", fault);
      const char next = body[i + 1];
      if (next != '\\' && next != '"') {
        return Fail(line,
                    "unknown escape \"\\" + Shown(next) +
                        "\" in a string (a backslash is written \\\\)",
                    fault);
      }
      // Steps over both characters, so an escaped quote cannot close the string, while in "a\\"
      // the quote after the pair of backslashes does.
      i += 2;
      continue;
    }
    ++i;
  }
  *inside = {open, i - open};
  *pos = i + 1;
  return true;
}

// Only blanks or a ';' comment may follow a value that ends at `pos`.
bool Lexer::ExpectEnd(std::string_view body, std::size_t pos,
                      std::size_t dataStart, Line* line,
                      RegistryFault* fault) const {
  std::size_t rest = pos;
  while (rest < body.size() && IsBlank(body[rest])) ++rest;
  if (rest < body.size() && body[rest] != ';')
    return Fail(*line, "unexpected text after the value", fault);
  // Ends at the value itself, so blanks and a comment after it lie outside the span and survive a
  // replacement of the data.
  line->data = {dataStart, pos - dataStart};
  return true;
}

// The bytes of a hex list's line from `from` on: a ';' ends them as a
// comment (a '\' after it does not count); a '\' at their end continues the
// list on the next line. The line's data starts at `dataStart`.
void Lexer::LexHexBytes(std::string_view body, std::size_t from,
                        std::size_t dataStart, Line* line) {
  // A hex list has no quotes, so the first ';' is the start of a comment.
  const std::size_t comment = body.find(';', from);
  const bool commented = comment != std::string_view::npos;
  std::size_t first = from, last = commented ? comment : body.size();
  while (first < last && IsBlank(body[first])) ++first;
  while (last > first && IsBlank(body[last - 1])) --last;
  // A continuation's data starts at its first character that is not a blank; on the list's first
  // line it starts at the "hex" prefix.
  if (line->kind == LineKind::kContinuation) dataStart = first;
  line->data = {dataStart, last - dataStart};
  // "61,00,\" continues the list; "01 ; \" does not, because its backslash is part of the comment.
  line->continues = !commented && last > first && body[last - 1] == '\\';
  continues_ = line->continues;
  // The backslash stays in `data` but is left out of hexBytes: "61,00,\" has seven characters of
  // data and six of bytes.
  if (line->continues) {
    --last;
    while (last > first && IsBlank(body[last - 1])) --last;
  }
  line->hexBytes = {first, last - first};
}

}  // namespace kestrun::registry_text
