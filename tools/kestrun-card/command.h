// The subcommands of kestrun-card. Each lives in a file of its own and is
// listed once in main.cpp's table; adding one is a new file and a new line.
//
// Thread rules: the tool is single-threaded.
#ifndef KESTRUN_TOOLS_KESTRUN_CARD_COMMAND_H_
#define KESTRUN_TOOLS_KESTRUN_CARD_COMMAND_H_

#include <CLI/CLI.hpp>

#include <memory>

namespace kestrun::card_tool {

// Exit status: success, the operation failed, bad usage or input.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

class Command {
 public:
  virtual ~Command() = default;
  // Adds the command's arguments and options to its subcommand.
  virtual void Define(CLI::App& app) = 0;
  // Runs the command once its arguments have been parsed; the exit status.
  virtual int Run() = 0;
};

struct CommandEntry {
  const char* name;
  const char* summary;
  std::unique_ptr<Command> (*make)();
};

std::unique_ptr<Command> MakeInitCommand();
std::unique_ptr<Command> MakeShowCommand();
std::unique_ptr<Command> MakeDumpCommand();
std::unique_ptr<Command> MakeTraceCommand();
std::unique_ptr<Command> MakeFaultCommand();
std::unique_ptr<Command> MakePowerCycleCommand();
std::unique_ptr<Command> MakeVerifyCommand();
std::unique_ptr<Command> MakeMapCommand();
std::unique_ptr<Command> MakeUnloadCommand();
std::unique_ptr<Command> MakeUseCommand();

}  // namespace kestrun::card_tool

#endif  // KESTRUN_TOOLS_KESTRUN_CARD_COMMAND_H_
