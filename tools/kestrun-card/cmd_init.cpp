// kestrun-card init NAME [--memory WORDS | --table FILE.json] [--force]
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "emulator/card_files.h"
#include "emulator/card_layout.h"
#include "tools/kestrun-card/card_access.h"
#include "tools/kestrun-card/command.h"
#include "tools/kestrun-card/layout_json.h"

namespace kestrun::card_tool {
namespace {

// Creates a card's image from one of two layouts: the factory layout for a memory size, or one
// that ReadTable takes from a JSON file. Run settles the layout completely before it touches the
// card's folder, so a bad size or table leaves an existing card as it was, even with --force.
// CreateCard then makes the image from that layout.
class InitCommand final : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Make the card NAME: in the factory state (a ROM block at 0, the "
        "control area at 0x200000, one free block from 0x2000E8 to the end), "
        "or with the layout of a JSON table as `show --json` prints it.");
    AddCardArguments(app, card_);
    CLI::Option* memory = app.add_option(
        "--memory", memory_,
        "Card memory in 16-bit words, decimal or 0x hex (default 0x400000)");
    CLI::Option* table = app.add_option(
        "--table", table_, "Take the card's layout from this JSON file");
    // Giving both is a parse error, so Run can test table_ alone without silently dropping a
    // --memory value.
    memory->excludes(table);
    app.add_flag("--force", force_,
                 "Replace an existing card (unless it is in use)");
  }

  int Run() override {
    if (int status = CheckCardName(card_); status != kExitOk) return status;
    CardLayout layout;
    if (!table_.empty()) {
      if (!ReadTable(&layout)) return kExitUsage;
    } else {
      std::uint64_t words = kFactoryMemoryWords;
      if (!memory_.empty() &&
          !ParseArgument("--memory", memory_, 0xFFFFFFFF, &words))
        return kExitUsage;
      // An empty string means the size is accepted. The parse limit above keeps the cast from
      // cutting the value short.
      std::string problem =
          CheckFactoryMemorySize(static_cast<std::uint32_t>(words));
      if (!problem.empty()) {
        PrintError("--memory: " + problem);
        return kExitUsage;
      }
      layout = FactoryLayout(static_cast<std::uint32_t>(words));
    }
    std::error_code ignored;
    // Taking an error_code keeps a failure from throwing; its value is not looked at, and the
    // error reported is the one from CreateCard.
    std::filesystem::create_directories(card_.Folder(), ignored);
    CardFileError error;
    if (!CreateCard(card_.ImagePath(), layout, force_, &error)) {
      PrintCardFileError(card_, error);
      return kExitFailed;
    }
    std::printf("card %s made: %s, %s words\n", card_.name.c_str(),
                card_.ImagePath().c_str(), Hex(layout.memorySize).c_str());
    return kExitOk;
  }

 private:
  bool ReadTable(CardLayout* layout) {
    std::ifstream in(table_, std::ios::binary);
    if (!in) {
      PrintError("--table: cannot read " + table_);
      return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    LayoutProblem problem;
    if (LayoutFromJsonText(text.str(), layout, &problem)) return true;
    // The field is named only when the problem has one: "FILE: field: message", otherwise "FILE:
    // message".
    PrintError(table_ + ": " +
               (problem.field.empty() ? "" : problem.field + ": ") +
               problem.message);
    return false;
  }

  CardArguments card_;
  std::string memory_;
  std::string table_;
  bool force_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeInitCommand() {
  return std::make_unique<InitCommand>();
}

}  // namespace kestrun::card_tool
