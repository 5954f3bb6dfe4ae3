// kestrun-card: makes emulated Zorvex cards, shows them, and sets the faults
// they show to the loader. See docs/kestrun-card.1.
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "emulator/card_folder.h"
#include "tools/common/command_line.h"
#include "tools/kestrun-card/command.h"

namespace kestrun::card_tool {
namespace {

// Each name is what the user types, and the subcommands are registered in this order. Every maker
// is called on every run, whichever command is chosen, so constructing a command and its Define
// should not open a card.
const CommandEntry kCommands[] = {
    {"init", "Make a card: the factory state, or a layout from a JSON table",
     MakeInitCommand},
    {"show", "Show a card's memory map, bank slots, MPU state and driver mode",
     MakeShowCommand},
    {"dump", "Print words of card memory", MakeDumpCommand},
    {"trace", "Print the driver calls the card has recorded, oldest first",
     MakeTraceCommand},
    {"fault", "Set, list or clear the faults a card shows", MakeFaultCommand},
    {"power-cycle", "Put a card back into its factory state",
     MakePowerCycleCommand},
    {"verify", "Check the card as its synthesizer reads it, and a bank's words",
     MakeVerifyCommand},
    {"map", "Draw the card's memory as an SVG picture", MakeMapCommand},
    {"unload", "Take the user banks off a card, without a power cycle",
     MakeUnloadCommand},
    {"use", "Name the card in the configuration as the one kestrun loads into",
     MakeUseCommand},
};

int Main(int argc, char** argv) {
  CLI::App app{
      "Make, look at and misuse emulated Zorvex cards. A card is the image "
      "file NAME in the devices folder: --devices DIR, else $KESTRUN_DEVICES, "
      "else " +
          DefaultDevicesFolder() +
          ". show, dump, verify, map, unload and use also take \\\\.\\NAME: "
          "the card through its driver.",
      "kestrun-card"};
  // Exactly one subcommand: none at all is a parse error, answered below.
  app.require_subcommand(1);
  app.set_version_flag("--version", "kestrun-card " KESTRUN_VERSION);
  // Define hands CLI11 references to the command's own members, which parse then fills, so the
  // commands must live at least until Run. Holding them by pointer keeps those addresses unchanged
  // when the vector grows.
  std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;
  for (const CommandEntry& entry : kCommands) {
    CLI::App* sub = app.add_subcommand(entry.name, entry.summary);
    std::unique_ptr<Command> command = entry.make();
    command->Define(*sub);
    commands.emplace_back(sub, std::move(command));
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version requests end well; anything else is bad usage.
    return tools::AnswerParseError(app, error, kExitUsage);
  }
  // At most one subcommand can have been parsed, so the first match is the one, and its Run gives
  // the exit status of the program.
  for (auto& [sub, command] : commands) {
    if (sub->parsed()) return command->Run();
  }
  // A fallback for the compiler and the reader: parse has already thrown when no subcommand was
  // given.
  return kExitUsage;
}

}  // namespace
}  // namespace kestrun::card_tool

int main(int argc, char** argv) { return kestrun::card_tool::Main(argc, argv); }
