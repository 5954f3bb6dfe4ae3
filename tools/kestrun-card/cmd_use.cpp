// kestrun-card use NAME: makes the card NAME the one kestrun loads into, by
// naming it in the configuration (platform/configuration_write.h
// WriteConfiguredCard): the card driver's Devices key then holds the one
// value NAME, the value at index 0 that kestrun reads as its device name.
// Other values of the key go, each named in a note: kestrun reads only the
// first, and the configuration names exactly one card.
//
// Nothing is written unless \\.\NAME opens as kestrun opens it (on Linux the
// card image NAME in the devices folder; on Windows the card's driver, or an
// image when KESTRUN_DEVICES is set). A card that another program holds open
// counts as there. The file is changed as `kestrun-bank use` changes it:
// every other byte kept, atomically, or nothing written and the reason said.
//
// Exit status: 0 named (or named already), 1 refused or not written, 2 bad
// usage.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/configuration_write.h"
#include "platform/registry.h"
#include "platform/registry_lexer.h"
#include "tools/kestrun-card/card_access.h"
#include "tools/kestrun-card/command.h"
#include "tools/kestrun-card/device_card.h"

namespace kestrun::card_tool {
namespace {

// The names of the values of the Devices key, in the order kestrun reads
// them.
std::vector<std::string> ConfiguredDeviceNames(Registry& registry) {
  std::vector<std::string> names;
  HKEY devices = 0;
  if (registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, kConfiguredCardKey, 0,
                             KEY_READ, &devices) != ERROR_SUCCESS)
    return names;
  for (DWORD index = 0;; ++index) {
    char name[16384];
    DWORD size = sizeof name;
    if (registry.RegEnumValueA(devices, index, name, &size) != ERROR_SUCCESS)
      break;
    names.emplace_back(name, size);
  }
  registry.RegCloseKey(devices);
  return names;
}

class UseCommand final : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Name the card NAME in the configuration as the card kestrun loads "
        "into: the card driver's Devices key then holds the one value NAME "
        "(other cards named there are removed, each in a note). NAME must "
        "open as kestrun opens it: a card image in the devices folder, or "
        "on Windows the card's device \\\\.\\NAME. Nothing is written when "
        "it does not. Exit status 0: named, 1: refused or not written, 2: "
        "bad usage.");
    AddCardArguments(app, card_);
  }

  int Run() override {
    int status = kExitOk;
    if (!DeviceCardIsThere(card_, &status)) {
      PrintError("not named: " + card_.PlainName() +
                 " is not a card kestrun can open");
      return status;
    }
    const std::string name = card_.PlainName();
    std::unique_ptr<Registry> configuration = ReadConfigurationNow(stderr);
    std::vector<std::string> others;
    for (const std::string& configured :
         ConfiguredDeviceNames(*configuration))
      if (!registry_text::SameName(configured, name)) others.push_back(configured);

    const ConfigurationWrite written = WriteConfiguredCard(name);
    if (!written.ok) {
      PrintError(written.error);
      return kExitFailed;
    }
    for (const std::string& other : others)
      std::fprintf(stderr,
                   "kestrun-card: note: card %s is no longer named in the "
                   "configuration: kestrun reads only the first\n",
                   other.c_str());
    std::printf("%s: the card is now %s\n", CardConfigurationPlace().c_str(),
                name.c_str());
    return kExitOk;
  }

 private:
  CardArguments card_;
};

}  // namespace

std::unique_ptr<Command> MakeUseCommand() {
  return std::make_unique<UseCommand>();
}

}  // namespace kestrun::card_tool
