// The one reader of a registry export file's text (the format
// platform/registry_store.h describes): its decoding, and its lines, each
// with its kind and the byte spans of its parts. The parser builds keys and
// values from these lines and the editor finds what to replace in the same
// lines, so that the two never disagree on where a value starts or ends.
//
// Every fault of a line's form (a string not closed, an unknown escape, text
// after a value, a bad dword or hex type, a value outside any key, a hex list
// going on past the end) is found here, with its line. What the parts mean
// (root names, empty names in a key path, the hex bytes) is the parser's to
// check.
//
// Thread rules: plain functions and a lexer owned by one thread.
#ifndef KESTRUN_PLATFORM_REGISTRY_LEXER_H_
#define KESTRUN_PLATFORM_REGISTRY_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry_store.h"
#include "platform/win32_types.h"

namespace kestrun::registry_text {

// How the file's bytes hold its text.
enum class Encoding { kUtf8, kUtf8WithMark, kUtf16 };

// A file's text as UTF-8 without a byte order mark. `text` views the file's
// own bytes when they are UTF-8, else `storage`: keep the object in place
// while `text` is used.
struct DecodedText {
  Encoding encoding = Encoding::kUtf8;
  std::string storage;
  std::string_view text;
};

// Decodes `bytes`: well-formed UTF-8 (a mark is skipped) or UTF-16LE after
// its mark; no NUL. False with *fault (not null) naming the line otherwise.
// `out` must not be moved while its `text` is used.
bool DecodeFile(std::string_view bytes, DecodedText* out, RegistryFault* fault);

// True when `text` is well-formed UTF-8 (no overlong form, surrogate or code
// point above U+10FFFF).
bool IsWellFormedUtf8(std::string_view text);

// The bytes of a file of `encoding` (its mark included) holding `text`,
// which must be well-formed UTF-8: for a file that DecodeFile read, the
// exact bytes it read.
std::string EncodeFile(std::string_view text, Encoding encoding);

// 1 to `maxDigits` hex digits and nothing else, as a number.
std::optional<DWORD> ParseHexNumber(std::string_view text,
                                    std::size_t maxDigits);

// ASCII letters folded to lower case; every other byte as it is.
char FoldChar(char c);
// `a` and `b` equal without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

// A part of the text: `start` bytes from its beginning, `size` bytes long.
struct Span {
  std::size_t start = 0;
  std::size_t size = 0;
  std::size_t end() const { return start + size; }
  std::string_view In(std::string_view text) const {
    return text.substr(start, size);
  }
};

enum class LineKind {
  kHeader,        // the first line
  kBlank,         // nothing but blanks
  kComment,       // ';' first
  kSection,       // [ROOT\path]
  kKeyDeletion,   // [-ROOT\path]
  kValue,         // "name"=data or @=data
  kValueDeletion, // "name"=- or @=-
  kContinuation,  // the next line of a hex list whose line ended in '\'
};

enum class DataKind { kNone, kText, kDword, kHex };

struct Line {
  LineKind kind = LineKind::kBlank;
  int number = 0;         // from 1
  std::size_t start = 0;  // the line's first byte
  std::size_t end = 0;    // the end of its text, before the line end
  std::size_t next = 0;   // the first byte after its line end
  // A section or key deletion: the key's name as written between '[' (or
  // "[-") and ']'. A value or value deletion: the name as written between
  // its quotes, escapes and all (empty for '@'; then `defaultValue`).
  Span name;
  bool defaultValue = false;
  std::size_t equals = 0;  // a value or value deletion: where its '=' lies
  // A value or continuation line: its data on this line, from its first
  // character to its last (a line's trailing '\' included), without the
  // blanks and the comment after it.
  Span data;
  DataKind dataKind = DataKind::kNone;
  // kText: the text between its quotes, escapes and all.
  Span text;
  // kDword: the number its digits give.
  DWORD dword = 0;
  // kHex, and continuation lines: the bytes of this line, without the
  // trailing '\', and the value type (REG_BINARY for hex:, N for hex(N):).
  Span hexBytes;
  DWORD hexType = 0;
  bool continues = false;  // a hex list that goes on at the next line
};

// The text of a quoted string as written, its escapes ("\\" and "\"")
// undone. The lexer has checked that no other escape occurs.
std::string Unescape(std::string_view written);

// The lines of a decoded text, one at a time and in order.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  enum class Result { kLine, kEnd, kFault };
  // The next line into *line; kEnd after the last; kFault with *fault set
  // (the lexer stops there).
  Result Next(Line* line, RegistryFault* fault);

 private:
  bool Fail(const Line& line, std::string text, RegistryFault* fault) const;
  bool LexValue(std::string_view body, std::size_t at, Line* line,
                RegistryFault* fault);
  bool LexQuoted(std::string_view body, std::size_t* pos, Span* inside,
                 const Line& line, RegistryFault* fault) const;
  bool ExpectEnd(std::string_view body, std::size_t pos, std::size_t dataStart,
                 Line* line, RegistryFault* fault) const;
  void LexHexBytes(std::string_view body, std::size_t from, std::size_t at,
                   Line* line);

  std::string_view text_;
  std::size_t at_ = 0;      // the next line's first byte
  int number_ = 0;          // the last line's number
  bool ended_ = false;
  bool inKey_ = false;      // a section is open
  bool inDeletion_ = false; // the last section was a key deletion
  bool continues_ = false;  // the last line's hex list goes on
};

}  // namespace kestrun::registry_text

#endif  // KESTRUN_PLATFORM_REGISTRY_LEXER_H_
