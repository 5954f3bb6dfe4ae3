// How the tools answer a command line that CLI11 refused: one line on
// standard error naming the tool, what was wrong and where its help is, as
// command-line tools do:
//   TOOL: unknown command 'shwo'; see 'TOOL --help'
//   TOOL: a subcommand is required; see 'TOOL --help'
//   TOOL: unknown option '--x'; see 'TOOL show --help'
//   TOOL: unexpected argument 'x'; see 'TOOL show --help'
//   TOOL: NAME is required; see 'TOOL show --help'   (CLI11's own reason)
// --help and --version print as CLI11 prints them.
//
// Thread rules: the tool's one thread.
#ifndef KESTRUN_TOOLS_COMMON_COMMAND_LINE_H_
#define KESTRUN_TOOLS_COMMON_COMMAND_LINE_H_

#include <CLI/CLI.hpp>

namespace kestrun::tools {

// Prints the answer to `error`, met parsing `app` (the tool, named by its
// app name) with subcommands; 0 for help and version, else `usageStatus`.
int AnswerParseError(CLI::App& app, const CLI::ParseError& error,
                     int usageStatus);

}  // namespace kestrun::tools

#endif  // KESTRUN_TOOLS_COMMON_COMMAND_LINE_H_
