/*
 * Turns a CLI11 parse error into one line on standard error and an exit status, replacing CLI11's
 * reason where the leftover words tell more.
 */
#include "tools/common/command_line.h"

#include <cctype>
#include <iostream>
#include <string>
#include <vector>

namespace kestrun::tools {

int AnswerParseError(CLI::App& app, const CLI::ParseError& error,
                     int usageStatus) {
  if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    return app.exit(error) == 0 ? 0 : usageStatus;
  }
  const std::string tool = app.get_name();
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  std::string where = tool;
  if (!chosen.empty()) where += " " + chosen.front()->get_name();
  // CLI11's text stands unless a branch below finds a better one. "NAME is required" keeps its
  // capital because its second letter is upper case too.
  std::string reason = error.what();
  const std::vector<std::string> extras = app.remaining(true);
  // A leftover word is taken for a mistyped command only while no subcommand was chosen and it has
  // no leading dash; after a subcommand it is an unexpected argument.
  if (chosen.empty() && !extras.empty() && extras.front().rfind("-", 0) != 0) {
    reason = "unknown command '" + extras.front() + "'";
    where = tool;
  } else if (chosen.empty() && extras.empty() &&
             dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    reason = "a subcommand is required";
  } else if (!extras.empty()) {
    reason = (extras.front().rfind("-", 0) == 0 ? "unknown option '"
                                                : "unexpected argument '") +
             extras.front() + "'";
  } else if (reason.size() > 1 &&
             std::islower(static_cast<unsigned char>(reason[1]))) {
    // A sentence, not a name such as NAME.
    reason[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  std::cerr << tool << ": " << reason << "; see '" << where << " --help'\n";
  return usageStatus;
}

}  // namespace kestrun::tools
