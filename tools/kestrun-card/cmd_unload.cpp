// kestrun-card unload NAME [--force]: takes the user banks off the card
// without a power cycle (tools/kestrun-card/card_unload.h), through the
// card's driver when NAME is "\\.\NAME", else on its image file. Only card
// memory is read and written; the card is not reset and MemMapAdd does not
// change, since the control area stays where it is.
//
// Exit status: 0 unloaded, or nothing to unload; 1 refused (the card's
// tables are not consistent and --force was not given, or cannot be edited
// at all), or a read or write failed; 2 bad usage.
#include <cstdio>
#include <memory>
#include <string>

#include "tools/kestrun-card/card_access.h"
#include "tools/kestrun-card/card_unload.h"
#include "tools/kestrun-card/command.h"

namespace kestrun::card_tool {
namespace {

class UnloadCommand final : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Take every user bank off the card NAME, leaving it as a load finds a "
        "card that never held one: the banks' blocks, the MIDI mapping table "
        "and the reserve after it become free space, the eight bank slots "
        "empty; the ROM block and the control area stay where they are. "
        "Refuses a card whose tables are not consistent (as verify finds "
        "them) unless --force is given. NAME may be \\\\.\\NAME: the card "
        "through its driver.");
    AddCardArguments(app, card_);
    app.add_flag("--force", force_,
                 "Also on an inconsistent card, such as one a load left half "
                 "written: free every block but the ROM, the control area and "
                 "free space, and empty the slots");
  }

  int Run() override {
    int status = kExitOk;
    std::unique_ptr<OpenedCard> card =
        OpenCard(card_, CardUse::kChange, &status);
    if (card == nullptr) return status;
    const UnloadOutcome out =
        UnloadUserBanks(card->words(), card_.name, force_, card->journal());
    for (const std::string& finding : out.findings) PrintError(finding);
    for (const std::string& note : out.notes) PrintError("note: " + note);
    switch (out.status) {
      case UnloadStatus::kUnloaded:
      case UnloadStatus::kNothing:
        std::printf("%s\n", out.message.c_str());
        return kExitOk;
      case UnloadStatus::kRefused:
      case UnloadStatus::kFailed:
        break;
    }
    // A failed read or write has been printed as it happened; the outcome
    // says where the card stands.
    PrintError(out.message);
    return kExitFailed;
  }

 private:
  CardArguments card_;
  bool force_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeUnloadCommand() {
  return std::make_unique<UnloadCommand>();
}

}  // namespace kestrun::card_tool
