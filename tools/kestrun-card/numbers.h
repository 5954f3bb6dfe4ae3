// Numbers typed on the command line: decimal, or hexadecimal after "0x".
//
// Thread rules: plain functions.
#ifndef KESTRUN_TOOLS_KESTRUN_CARD_NUMBERS_H_
#define KESTRUN_TOOLS_KESTRUN_CARD_NUMBERS_H_

#include <cstdint>
#include <string>

namespace kestrun::card_tool {

// Reads `text` as a whole number from 0 to `max`. On failure, `*problem`
// says why.
bool ParseNumber(const std::string& text, std::uint64_t max,
                 std::uint64_t* value, std::string* problem);

// As ParseNumber; on failure prints "kestrun-card: WHAT: problem" and
// returns false.
bool ParseArgument(const char* what, const std::string& text,
                   std::uint64_t max, std::uint64_t* value);

// "0x" and upper-case hexadecimal digits, at least `digits` of them.
std::string Hex(std::uint64_t value, int digits = 1);

}  // namespace kestrun::card_tool

#endif  // KESTRUN_TOOLS_KESTRUN_CARD_NUMBERS_H_
