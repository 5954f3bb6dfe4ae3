// Number arguments of kestrun-card, read as tools/common/numbers.h reads
// them (no size suffix), with the tool's messages:
//
//   kestrun-card: WHAT: 'TEXT' is not a number (decimal, or hexadecimal
//   after 0x)
//   kestrun-card: WHAT: TEXT is above MAX (0xMAX)
//
// Thread rules: plain functions.
#ifndef KESTRUN_TOOLS_KESTRUN_CARD_NUMBERS_H_
#define KESTRUN_TOOLS_KESTRUN_CARD_NUMBERS_H_

#include <cstdint>
#include <string>

#include "tools/common/numbers.h"

namespace kestrun::card_tool {

using tools::Hex;

// Reads `text` as a whole number from 0 to `max`. On failure, `*problem`
// says why.
bool ParseNumber(const std::string& text, std::uint64_t max,
                 std::uint64_t* value, std::string* problem);

// As ParseNumber; on failure prints "kestrun-card: WHAT: problem" and
// returns false.
bool ParseArgument(const char* what, const std::string& text, std::uint64_t max,
                   std::uint64_t* value);

}  // namespace kestrun::card_tool

#endif  // KESTRUN_TOOLS_KESTRUN_CARD_NUMBERS_H_
