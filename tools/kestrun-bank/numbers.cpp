/*
 * Turns command-line text into 64-bit numbers and words the refusals. ParseNumber and NumberCheck
 * share one reader, so a text that a check accepts later parses to the same value, given the same
 * suffix flag. Errors go to standard error, which keeps JSON on standard output intact.
 */
#include <cstdio>

#include "platform/format_text.h"
#include "tools/common/numbers.h"
#include "tools/kestrun-bank/commands.h"

namespace kestrun::banktool {

bool ParseNumber(const std::string& text, bool allowSuffix,
                 std::uint64_t& value) {
  return tools::ReadNumber(text, allowSuffix, UINT64_MAX, &value) ==
         tools::NumberRead::kOk;
}

CLI::Validator NumberCheck(bool allowSuffix, std::uint64_t max) {
  return CLI::Validator(
      [allowSuffix, max](std::string& text) -> std::string {
        std::uint64_t v = 0;
        switch (tools::ReadNumber(text, allowSuffix, max, &v)) {
          case tools::NumberRead::kOk:
            // CLI11 takes an empty string as acceptance and other text as the error.
            return {};
          case tools::NumberRead::kNotANumber:
            return tools::NotANumber(text, allowSuffix);
          case tools::NumberRead::kAboveMax:
            break;
        }
        return FormatText("%s is above %llu", text.c_str(),
                          static_cast<unsigned long long>(max));
      },
      "");
}

void PrintError(const std::string& text) {
  std::fprintf(stderr, "kestrun-bank: %s\n", text.c_str());
}

}  // namespace kestrun::banktool
