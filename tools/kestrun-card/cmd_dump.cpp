// kestrun-card dump NAME ADDRESS COUNT [--json]
#include <cstdio>
#include <string>
#include <vector>

#include "tools/kestrun-card/card_access.h"
#include "tools/kestrun-card/command.h"

namespace kestrun::card_tool {
namespace {

// Prints a range of card memory as text lines or as one JSON array. Run parses both numbers, opens
// the card for viewing, checks the range against the card's size and then reads all the words in
// one call. Printing starts only after that read has succeeded, so a failed read leaves no partial
// output.
constexpr std::uint32_t kWordsPerLine = 8;

class DumpCommand final : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Print COUNT words of the card's memory from word ADDRESS, in "
        "hexadecimal, eight to a line after their address; with --json, one "
        "JSON array of numbers. NAME may be \\\\.\\NAME: the card through "
        "its driver.");
    AddCardArguments(app, card_);
    app.add_option("ADDRESS", address_, "The first word, decimal or 0x hex")
        ->required();
    app.add_option("COUNT", count_, "How many words, decimal or 0x hex")
        ->required();
    app.add_flag("--json", json_, "Print one JSON array of numbers");
  }

  int Run() override {
    std::uint64_t address = 0, count = 0;
    // Both values are held to 32 bits, so the casts below lose nothing, and address + count is
    // summed in 64 bits and cannot wrap.
    if (!ParseArgument("ADDRESS", address_, 0xFFFFFFFF, &address) ||
        !ParseArgument("COUNT", count_, 0xFFFFFFFF, &count))
      return kExitUsage;
    int status = kExitOk;
    auto card = OpenCard(card_, CardUse::kView, &status);
    if (card == nullptr) return status;
    check::CardWords& memory = card->words();
    // Tested before the vector is sized, so a COUNT far beyond the card is turned down without
    // allocating memory for it.
    if (!memory.Contains(address, count)) {
      PrintError("words " + Hex(address) + " to " + Hex(address + count) +
                 " (exclusive) do not lie within the card's " +
                 Hex(memory.memorySize()) + " words");
      return kExitUsage;
    }
    const auto first = static_cast<std::uint32_t>(address);
    const auto words = static_cast<std::uint32_t>(count);
    std::vector<std::uint16_t> values(words);
    if (!memory.ReadWords(first, words, values.data())) return kExitFailed;
    if (json_) {
      std::string text = "[";
      for (std::uint32_t i = 0; i < words; ++i) {
        if (i > 0) text += ',';
        text += std::to_string(values[i]);
      }
      std::printf("%s]\n", text.c_str());
      return kExitOk;
    }
    // With ADDRESS 0x200000 and COUNT 10, i takes the values 0 and 8: the second line starts at
    // 0x200008 and the j < words test ends it after two words.
    for (std::uint32_t i = 0; i < words; i += kWordsPerLine) {
      std::printf("%s:", Hex(first + i, 6).c_str());
      for (std::uint32_t j = i; j < words && j < i + kWordsPerLine; ++j)
        std::printf(" %04X", values[j]);
      std::printf("\n");
    }
    return kExitOk;
  }

 private:
  CardArguments card_;
  std::string address_;
  std::string count_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeDumpCommand() {
  return std::make_unique<DumpCommand>();
}

}  // namespace kestrun::card_tool
