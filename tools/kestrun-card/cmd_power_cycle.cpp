// kestrun-card power-cycle NAME
#include <cstdio>
#include <string>

#include "emulator/card_files.h"
#include "tools/kestrun-card/card_access.h"
#include "tools/kestrun-card/command.h"

namespace kestrun::card_tool {
namespace {

// Resets a card to its factory state while keeping its memory size. OpenForChange must hand over
// the card first; PowerCycle then does the reset, and Run turns the result into a message and an
// exit code.
class PowerCycleCommand final : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Put the card NAME back into the factory state of its memory size: "
        "memory cleared, factory memory map, empty bank slots, MPU outside "
        "UART mode, driver mode 1, empty trace. Faults stay until cleared. "
        "Refused while the card is in use.");
    AddCardArguments(app, card_);
  }

  int Run() override {
    int status = kExitOk;
    auto card = OpenForChange(card_, &status);
    // On a null card, status already holds the exit code that OpenForChange chose, so it is passed
    // on unchanged.
    if (card == nullptr) return status;
    std::string reason;
    if (!PowerCycle(*card, &reason)) {
      PrintError(card->path() + ": " + reason);
      return kExitFailed;
    }
    std::printf("card %s is in its factory state: %s words\n",
                card_.name.c_str(), Hex(card->memorySize()).c_str());
    return kExitOk;
  }

 private:
  CardArguments card_;
};

}  // namespace

std::unique_ptr<Command> MakePowerCycleCommand() {
  return std::make_unique<PowerCycleCommand>();
}

}  // namespace kestrun::card_tool
