#include <cstdio>

#include "platform/format_text.h"
#include "tools/kestrun-bank/commands.h"

namespace kestrun::banktool {

bool ParseNumber(const std::string& text, bool allowSuffix,
                 std::uint64_t& value) {
  std::size_t i = 0;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  std::uint64_t v = 0;
  std::size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    const char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    if (v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  if (digits == 0) return false;
  if (i < text.size()) {
    if (!allowSuffix || i + 1 != text.size()) return false;
    std::uint64_t scale;
    switch (text[i]) {
      case 'k': case 'K': scale = 1024; break;
      case 'm': case 'M': scale = 1024 * 1024; break;
      default: return false;
    }
    if (v > UINT64_MAX / scale) return false;
    v *= scale;
  }
  value = v;
  return true;
}

CLI::Validator NumberCheck(bool allowSuffix, std::uint64_t max) {
  return CLI::Validator(
      [allowSuffix, max](std::string& text) -> std::string {
        std::uint64_t v = 0;
        if (!ParseNumber(text, allowSuffix, v)) {
          return FormatText(
              "'%s' is not a number (decimal, or hexadecimal after 0x%s)",
              text.c_str(), allowSuffix ? ", optionally followed by K or M" : "");
        }
        if (v > max) {
          return FormatText("%s is above %llu", text.c_str(),
                               static_cast<unsigned long long>(max));
        }
        return {};
      },
      "");
}

void PrintError(const std::string& text) {
  std::fprintf(stderr, "kestrun-bank: %s\n", text.c_str());
}

}  // namespace kestrun::banktool
