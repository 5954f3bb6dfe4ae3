// Numbers typed on the command line of the tools: decimal, or hexadecimal
// after "0x" or "0X"; where a size is asked for, a trailing K or M (either
// case) multiplies by 1024 or 1048576. Nothing else is a number: no sign, no
// spaces, no octal ("010" is ten). Each tool words its own messages around
// what ReadNumber finds; the text for a word that is not a number is shared:
//
//   'TEXT' is not a number (decimal, or hexadecimal after 0x)
//   'TEXT' is not a number (decimal, or hexadecimal after 0x, optionally
//   followed by K or M)                                  (with a size suffix)
//
// Thread rules: plain functions.
#ifndef KESTRUN_TOOLS_COMMON_NUMBERS_H_
#define KESTRUN_TOOLS_COMMON_NUMBERS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun::tools {

enum class NumberRead {
  kOk,
  kNotANumber,  // not written as a number
  kAboveMax,    // a number, but above the largest allowed (or above 2^64-1)
};

// Reads `text` as a whole number from 0 to `max`, into `*value` only when
// it is one.
NumberRead ReadNumber(std::string_view text, bool sizeSuffix, std::uint64_t max,
                      std::uint64_t* value);

// The message for `text` when ReadNumber finds it is not a number.
std::string NotANumber(std::string_view text, bool sizeSuffix);

// Reads `text` as ReadNumber does; when it is no number from 0 to `max`,
// `*problem` is one of the texts above and the result false.
bool ReadNumberArgument(std::string_view text, bool sizeSuffix,
                        std::uint64_t max, std::uint64_t* value,
                        std::string* problem);

// "0x" and upper-case hexadecimal digits, at least `digits` of them.
std::string Hex(std::uint64_t value, int digits = 1);

}  // namespace kestrun::tools

#endif  // KESTRUN_TOOLS_COMMON_NUMBERS_H_
