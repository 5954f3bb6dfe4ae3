/*
 * Gives the subcommands a shared check for number arguments and a shared form for error lines.
 */
#include "tools/kestrun-bank/commands.h"

#include <cstdio>

#include "tools/common/numbers.h"

namespace kestrun::banktool {

CLI::Validator NumberCheck(bool allowSuffix, std::uint64_t max) {
  return CLI::Validator(
      [allowSuffix, max](std::string& text) -> std::string {
        // The value is dropped: the check only judges the text, and commands convert it later.
        // CLI11 takes an empty result as acceptance.
        std::uint64_t v = 0;
        std::string problem;
        tools::ReadNumberArgument(text, allowSuffix, max, &v, &problem);
        return problem;
      },
      "");
}

void PrintError(const std::string& text) {
  std::fprintf(stderr, "kestrun-bank: %s\n", text.c_str());
}

}  // namespace kestrun::banktool
