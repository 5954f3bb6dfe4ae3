// kestrun-card show NAME [--json]. Through the driver ("\\.\NAME") the card
// shows its memory only: the MPU state, driver mode, faults and trace are
// not visible, and show says so instead of printing values for them.
//
// Show also names the bank that the configuration names (HKEY_LOCAL_MACHINE
// \SOFTWARE\Zorvex "Sound", read as kestrun reads it) and says whether the
// card holds it: "loaded" when every word a load of that file uploads is on
// the card, as verify --bank compares them (ROM: no user bank on the card),
// "not loaded", or "unknown" when the file cannot be read. --json adds
// "configuredBank" and "configuredBankOnCard" (the same three words) when a
// bank is configured.
#include <cstdio>
#include <string>

#include "app/configuration_read.h"
#include "emulator/card_layout.h"
#include "platform/configuration_write.h"
#include "platform/format_text.h"
#include "tools/check/bank_file.h"
#include "tools/check/bank_on_card.h"
#include "tools/check/card_view.h"
#include "tools/common/block_names.h"
#include "tools/kestrun-card/card_access.h"
#include "tools/kestrun-card/command.h"
#include "tools/kestrun-card/layout_json.h"

namespace kestrun::card_tool {
namespace {

// Where the block of entry `i` ends: the next entry's address, or, for the
// last block before the end marker, the memory size of entry 0.
std::int64_t BlockEnd(const CardLayout& layout, std::size_t i) {
  // With entry 0 of type 0 at 0x200000, blocks at 0 and 0x1000 and then the end marker, the block
  // of entry 1 ends at 0x1000 and that of entry 2, the last, at 0x200000.
  const auto& table = layout.table;
  if (i + 1 < table.size() && table[i + 1].type != kLayoutEndMarker)
    return table[i + 1].address;
  // An entry 0 of another type does not hold the memory size, so the size the layout itself
  // carries is used instead.
  if (!table.empty() && table[0].type == 0) return table[0].address;
  return layout.memorySize;
}

void PrintTable(const CardLayoutView& view) {
  const CardLayout& layout = view.layout;
  std::printf("Memory mapping table at %s\n", Hex(layout.memMapAdd, 6).c_str());
  std::printf("  %-5s  %-6s  %-32s  %-10s  %s\n", "Entry", "Type", "Block",
              "Address", "Length");
  for (std::size_t i = 0; i < layout.table.size(); ++i) {
    const LayoutEntry& entry = layout.table[i];
    std::string length;
    bool isBlock = i > 0 && entry.type != kLayoutEndMarker;
    if (isBlock) {
      std::int64_t words = BlockEnd(layout, i) - std::int64_t{entry.address};
      length = words >= 0 ? Hex(static_cast<std::uint64_t>(words), 6)
                          : "(ends before it starts)";
    }
    std::string line = FormatText("  %-5zu  %-6s  %-32s  %-10s  %s", i,
                                  Hex(entry.type, 4).c_str(),
                                  tools::BlockTypeName(entry.type).c_str(),
                                  Hex(entry.address, 6).c_str(),
                                  length.c_str());
    line.erase(line.find_last_not_of(' ') + 1);
    std::printf("%s\n", line.c_str());
  }
}

void PrintBanks(const CardLayout& layout) {
  std::printf("Bank slots\n");
  std::printf("  %-4s  %-8s  %-10s  %-10s  %s\n", "Slot", "State", "prioFirst",
              "prioSecond", "priority");
  for (int slot = 0; slot < kLayoutBankSlots; ++slot) {
    const LayoutBank& bank = layout.banks[slot];
    // A nonzero prioFirst marks the slot as taken by a bank.
    const char* state = bank.prioFirst != 0 ? "occupied" : "empty";
    // The short row needs all three fields to be zero. A slot with prioFirst 0 but priority 5 is
    // still called empty, yet its values are printed, so that leftovers in it can be seen.
    if (bank.prioFirst == 0 && bank.prioSecond == 0 && bank.priority == 0) {
      std::printf("  %-4d  %s\n", slot, state);
      continue;
    }
    std::printf("  %-4d  %-8s  %-10s  %-10s  %u\n", slot, state,
                Hex(bank.prioFirst, 8).c_str(), Hex(bank.prioSecond, 8).c_str(),
                bank.priority);
  }
}

void PrintMpu(const CardImage& card) {
  MpuState mpu = card.mpu();
  std::printf("MPU\n");
  std::printf("  Mode            %s\n",
              mpu.uart ? "UART" : "outside UART mode");
  std::printf("  Waiting         ");
  if (mpu.waiting == 0) std::printf("nothing");
  // `waiting` is the number of bytes queued, and they are printed from queue[0] on, with a space
  // before each byte but the first.
  for (int i = 0; i < mpu.waiting; ++i)
    std::printf("%s%02X", i ? " " : "", mpu.queue[i]);
  std::printf("\n");
  // The running status is shown in UART mode only; there, a status of 0 means that none is held.
  if (mpu.uart) {
    std::printf("  Running status  %s\n",
                mpu.midiStatus == 0 ? "none" : Hex(mpu.midiStatus, 2).c_str());
  }
  if (mpu.addressBytesExpected > 0)
    std::printf("  Memory map notice waiting for %u more bytes\n",
                mpu.addressBytesExpected);
  std::printf("  Programs        ");
  for (int channel = 0; channel < kMpuChannels; ++channel)
    std::printf("%s%u", channel ? " " : "", mpu.programs[channel]);
  std::printf("  (channels 1 to 16)\n");
}

// The layout of a card read through its driver: memory size and MemMapAdd,
// the table up to its end marker, the slots. The view reads the control area
// whole, so a control area that runs past memory leaves only a note.
CardLayoutView LayoutOfView(const check::CardView& card) {
  // Only memory is copied into this layout. Its driverMode and mpu keep their default values,
  // which say nothing about the card, so Run must leave them out of what it prints.
  CardLayoutView view;
  CardLayout& layout = view.layout;
  layout.memorySize = card.memorySize;
  layout.memMapAdd = card.memMapAdd;
  if (!card.controlAreaInMemory) {
    view.notes.push_back(FormatText(
        "the control area at 0x%X runs past the end of card memory (0x%X "
        "words); the memory mapping table cannot be read",
        layout.memMapAdd, layout.memorySize));
    // The table is still empty and the slots are unset here. PrintTable then prints its headings
    // without rows, and the note tells why.
    return view;
  }
  // `last` is inclusive. An end marker at entry 5 copies entries 0 to 5, marker included, because
  // BlockEnd and PrintTable look for it; without a marker all 64 entries, 0 to 63, are copied.
  const int last = card.endMarker < 0 ? kLayoutTableEntries - 1
                                      : card.endMarker;
  for (int i = 0; i <= last; ++i)
    layout.table.push_back({card.EntryType(i), card.EntryAddress(i)});
  view.endMarkerFound = card.endMarker >= 0;
  if (!view.endMarkerFound)
    view.notes.push_back(
        "no end marker (type 0xFFFF) among the 64 table entries");
  for (int slot = 0; slot < kLayoutBankSlots; ++slot) {
    layout.banks[slot].prioFirst = card.slots[slot].prioFirst;
    layout.banks[slot].prioSecond = card.slots[slot].prioSecond;
    layout.banks[slot].priority = card.slots[slot].priority;
  }
  return view;
}

// The bank the configuration names, and whether the card holds it.
struct ConfiguredBank {
  std::string path;   // empty: none configured
  std::string state;  // "loaded", "not loaded" or "unknown"
  std::string why;    // what settled it, for the text
};

// ROM is held when no slot holds a user bank; a file when its words are on
// the card as verify --bank compares them; a file that cannot be read leaves
// it unknown.
ConfiguredBank CompareConfiguredBank(const check::CardWords& words) {
  ConfiguredBank bank;
  std::unique_ptr<Registry> configuration = ReadConfigurationNow(nullptr);
  bank.path = ReadConfiguredBank(*configuration).path;
  bank.state = "unknown";
  if (bank.path.empty()) {
    bank.why = "no bank is configured";
    return bank;
  }
  const check::CardView view = check::ReadCardView(words);
  if (words.failed()) {
    bank.why = "the card's tables could not be read";
    return bank;
  }
  if (IsRomBank(bank.path)) {
    bool user = false;
    for (int slot = 0; slot < kLayoutBankSlots; ++slot)
      user = user || view.slots[slot].prioFirst != 0;
    bank.state = user ? "not loaded" : "loaded";
    bank.why = user ? "a user bank is on the card"
                    : "no user bank is on the card";
    return bank;
  }
  std::string error;
  std::unique_ptr<check::BankFile> file =
      check::BankFile::Open(bank.path, &error);
  if (file == nullptr) {
    bank.why = error;
    return bank;
  }
  if (view.endMarker < 0) {
    bank.why = "the card's memory mapping table has no end";
    return bank;
  }
  check::CheckReport report;
  check::CheckBankOnCard(words, view, *file, report);
  if (words.failed()) {
    bank.why = "the card's memory could not be read";
    return bank;
  }
  bank.state = report.clean() ? "loaded" : "not loaded";
  bank.why = report.clean()
                 ? "every word of it is on the card"
                 : report.findings.front().where + ": " +
                       report.findings.front().message;
  return bank;
}

class ShowCommand final : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Show the card NAME: memory size, MemMapAdd, driver mode, the memory "
        "mapping table with each block's type and length, the eight bank "
        "slots, the MPU state, and the configured bank with whether the card "
        "holds it. Works while the card is in use, as a "
        "snapshot. Through the driver (NAME given as \\\\.\\NAME) only the "
        "memory can be read: no driver mode, MPU state, faults or trace.");
    AddCardArguments(app, card_);
    app.add_flag(
        "--json", json_,
        "Print the layout as JSON, in the form that init --table reads");
  }

  int Run() override {
    int status = kExitOk;
    auto opened = OpenCard(card_, CardUse::kView, &status);
    if (opened == nullptr) return status;
    const CardImage* card = opened->image();
    CardLayoutView view =
        card != nullptr ? ReadCardLayout(*card)
                        : LayoutOfView(check::ReadCardView(opened->words()));
    if (opened->words().failed()) return kExitFailed;
    for (const std::string& note : view.notes) PrintError("note: " + note);
    const ConfiguredBank configured = CompareConfiguredBank(opened->words());
    if (json_) {
      OrderedJson json = LayoutToJson(view.layout);
      // Present when a bank is configured: a card without a configuration
      // shows the layout alone, in the form init --table reads.
      if (!configured.path.empty()) {
        json["configuredBank"] = configured.path;
        json["configuredBankOnCard"] = configured.state;
      }
      if (card == nullptr) {
        // Not visible through the driver: left out rather than made up.
        json.erase("driverMode");
        json.erase("mpu");
      }
      std::printf("%s\n", FormatJson(json).c_str());
      return kExitOk;
    }
    const CardLayout& layout = view.layout;
    std::printf("Card %s (%s)\n", card_.PlainName().c_str(),
                opened->where().c_str());
    std::printf("  MemorySize      %s words (%u pages of 0x10000%s)\n",
                Hex(layout.memorySize, 6).c_str(), layout.memorySize >> 16,
                (layout.memorySize & 0xFFFF) ? ", and part of one more" : "");
    std::printf("  MemMapAdd       %s\n", Hex(layout.memMapAdd, 6).c_str());
    if (card == nullptr) {
      std::printf("  Driver mode     not visible through the driver\n\n");
    } else {
      std::printf("  Driver mode     %u\n\n", layout.driverMode);
    }
    PrintTable(view);
    std::printf("\n");
    PrintBanks(layout);
    std::printf("\n");
    std::printf("Configured bank   %s\n",
                configured.path.empty() ? "none" : configured.path.c_str());
    std::printf("  On the card     %s (%s)\n\n", configured.state.c_str(),
                configured.why.c_str());
    if (card == nullptr) {
      std::printf(
          "MPU, faults and trace: not visible through the driver (show %s "
          "reads them from the card's image)\n",
          card_.PlainName().c_str());
      return kExitOk;
    }
    PrintMpu(*card);
    std::printf("\n");
    int faults = 0;
    for (const CardFault& fault : card->faults())
      faults += fault.kind != CardFaultKind::kNone ? 1 : 0;
    std::printf("Faults            %s\n",
                faults == 0
                    ? "none"
                    : (std::to_string(faults) + " set (kestrun-card fault " +
                       card_.name + " list)")
                          .c_str());
    std::printf("Trace             %llu driver calls recorded\n",
                static_cast<unsigned long long>(card->traceCount()));
    return kExitOk;
  }

 private:
  CardArguments card_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeShowCommand() {
  return std::make_unique<ShowCommand>();
}

}  // namespace kestrun::card_tool
