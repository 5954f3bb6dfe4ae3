/*
 * Parses a number in one pass over its ends, to strip prefix and suffix, and two over its digits:
 * the first settles whether it is a number, the second its value. ReadNumberArgument adds the
 * message for a refusal.
 */
#include "tools/common/numbers.h"

#include "platform/format_text.h"

namespace kestrun::tools {
namespace {

int DigitValue(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  // A digit too large for the base is refused as well: 'a' is 10, which is not below 10 in
  // decimal.
  return value < static_cast<int>(base) ? value : -1;
}

// The multiplier of a size suffix, or 0 when `c` is not one.
std::uint64_t SuffixScale(char c) {
  switch (c) {
    case 'k':
    case 'K':
      return 1024;
    case 'm':
    case 'M':
      return 1024 * 1024;
    default:
      return 0;
  }
}

}  // namespace

NumberRead ReadNumber(std::string_view text, bool sizeSuffix, std::uint64_t max,
                      std::uint64_t* value) {
  unsigned base = 10;
  // A bare "0x" fails the length test, stays decimal and is refused at its 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t scale = 1;
  if (sizeSuffix && !text.empty() && SuffixScale(text.back()) != 0) {
    scale = SuffixScale(text.back());
    text.remove_suffix(1);
  }
  // The whole word is checked first, so that "99q" is not a number whatever
  // the largest value allowed.
  if (text.empty()) return NumberRead::kNotANumber;
  for (char c : text) {
    if (DigitValue(c, base) < 0) return NumberRead::kNotANumber;
  }
  std::uint64_t result = 0;
  for (char c : text) {
    auto digit = static_cast<std::uint64_t>(DigitValue(c, base));
    // Tests result * base + digit > max without computing it, so nothing overflows. With max 10,
    // "99" stops at its second digit because 9 > (10 - 9) / 10. Testing digit > max first keeps
    // max - digit from wrapping.
    if (digit > max || result > (max - digit) / base) {
      return NumberRead::kAboveMax;
    }
    result = result * base + digit;
  }
  // Dividing max avoids overflow in the product: "1K" with max 1023 gives 1 > 0 and is refused.
  if (result > max / scale) return NumberRead::kAboveMax;
  *value = result * scale;
  return NumberRead::kOk;
}

std::string NotANumber(std::string_view text, bool sizeSuffix) {
  return FormatText(
      "'%.*s' is not a number (decimal, or hexadecimal after "
      "0x%s)",
      static_cast<int>(text.size()), text.data(),
      sizeSuffix ? ", optionally followed by K or M" : "");
}

bool ReadNumberArgument(std::string_view text, bool sizeSuffix,
                        std::uint64_t max, std::uint64_t* value,
                        std::string* problem) {
  switch (ReadNumber(text, sizeSuffix, max, value)) {
    case NumberRead::kOk:
      return true;
    case NumberRead::kNotANumber:
      *problem = NotANumber(text, sizeSuffix);
      return false;
    case NumberRead::kAboveMax:
      break;
  }
  *problem = FormatText("%.*s is above %llu (%s)",
                        static_cast<int>(text.size()), text.data(),
                        static_cast<unsigned long long>(max), Hex(max).c_str());
  return false;
}

std::string Hex(std::uint64_t value, int digits) {
  return FormatText("0x%0*llX", digits, static_cast<unsigned long long>(value));
}

}  // namespace kestrun::tools
