#include "tools/kestrun-card/numbers.h"

#include <cstdio>

#include "tools/kestrun-card/card_access.h"

namespace kestrun::card_tool {
namespace {

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

}  // namespace

bool ParseNumber(const std::string& text, std::uint64_t max,
                 std::uint64_t* value, std::string* problem) {
  int base = 10;
  std::size_t at = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  }
  if (at == text.size()) {
    *problem = "'" + text + "' is not a number (decimal, or hexadecimal after 0x)";
    return false;
  }
  std::uint64_t result = 0;
  for (; at < text.size(); ++at) {
    int digit = DigitValue(text[at], base);
    if (digit < 0) {
      *problem =
          "'" + text + "' is not a number (decimal, or hexadecimal after 0x)";
      return false;
    }
    auto d = static_cast<std::uint64_t>(digit);
    if (d > max || result > (max - d) / static_cast<std::uint64_t>(base)) {
      *problem = text + " is above " + std::to_string(max) + " (" + Hex(max) + ")";
      return false;
    }
    result = result * static_cast<std::uint64_t>(base) + d;
  }
  *value = result;
  return true;
}

bool ParseArgument(const char* what, const std::string& text,
                   std::uint64_t max, std::uint64_t* value) {
  std::string problem;
  if (ParseNumber(text, max, value, &problem)) return true;
  PrintError(std::string(what) + ": " + problem);
  return false;
}

std::string Hex(std::uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits,
                static_cast<unsigned long long>(value));
  return text;
}

}  // namespace kestrun::card_tool
