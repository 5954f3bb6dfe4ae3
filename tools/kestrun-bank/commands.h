// The subcommands of kestrun-bank. Each lives in its own file and adds itself
// to the tool's CLI11 app; when the command line picks it, its callback runs
// it and stores the exit status in `status`: 0 success, 1 what the command
// looked for was found (check: faults), 2 an unreadable file or bad usage.
//
// Thread rules: the tool's one thread.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_COMMANDS_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_COMMANDS_H_

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

namespace kestrun::banktool {

constexpr int kExitOk = 0;
constexpr int kExitFaults = 1;
constexpr int kExitError = 2;

void AddSynthCommand(CLI::App& app, int& status);
void AddInfoCommand(CLI::App& app, int& status);
void AddCheckCommand(CLI::App& app, int& status);
void AddPlanCommand(CLI::App& app, int& status);
void AddUseCommand(CLI::App& app, int& status);

// A CLI11 check that accepts a number as tools/common/numbers.h reads it
// (with `allowSuffix`, a trailing K or M), up to `max`; it refuses the rest
// with "'TEXT' is not a number (...)" or "TEXT is above MAX (0xMAX)".
CLI::Validator NumberCheck(bool allowSuffix, std::uint64_t max);

// Prints "kestrun-bank: TEXT" on standard error.
void PrintError(const std::string& text);

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_COMMANDS_H_
