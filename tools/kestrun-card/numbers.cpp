/*
 * Turns a number argument into a value or a message. ParseNumber maps the outcome of
 * tools::ReadNumber to a bool and a problem text, and ParseArgument adds the argument's name and
 * prints it.
 */
#include "tools/kestrun-card/numbers.h"

#include "tools/kestrun-card/card_access.h"

namespace kestrun::card_tool {

bool ParseNumber(const std::string& text, std::uint64_t max,
                 std::uint64_t* value, std::string* problem) {
  switch (tools::ReadNumber(text, false, max, value)) {
    case tools::NumberRead::kOk:
      return true;
    case tools::NumberRead::kNotANumber:
      *problem = tools::NotANumber(text, false);
      return false;
    // Leaves the switch for the range message below, which gives the limit in decimal and through
    // Hex.
    case tools::NumberRead::kAboveMax:
      break;
  }
  *problem = text + " is above " + std::to_string(max) + " (" + Hex(max) + ")";
  return false;
}

bool ParseArgument(const char* what, const std::string& text, std::uint64_t max,
                   std::uint64_t* value) {
  std::string problem;
  if (ParseNumber(text, max, value, &problem)) return true;
  PrintError(std::string(what) + ": " + problem);
  return false;
}

}  // namespace kestrun::card_tool
