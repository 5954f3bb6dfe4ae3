// kestrun-card show NAME [--json]
#include <cstdio>
#include <string>

#include "emulator/card_layout.h"
#include "platform/format_text.h"
#include "tools/kestrun-card/block_names.h"
#include "tools/kestrun-card/card_access.h"
#include "tools/kestrun-card/command.h"
#include "tools/kestrun-card/layout_json.h"
#include "tools/kestrun-card/numbers.h"

namespace kestrun::card_tool {
namespace {

// Where the block of entry `i` ends: the next entry's address, or, for the
// last block before the end marker, the memory size of entry 0.
std::int64_t BlockEnd(const CardLayout& layout, std::size_t i) {
  const auto& table = layout.table;
  if (i + 1 < table.size() && table[i + 1].type != kLayoutEndMarker)
    return table[i + 1].address;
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
                                  BlockTypeName(entry.type).c_str(),
                                  Hex(entry.address, 6).c_str(), length.c_str());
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
  std::printf("  Mode            %s\n", mpu.uart ? "UART" : "outside UART mode");
  std::printf("  Waiting         ");
  if (mpu.waiting == 0) std::printf("nothing");
  for (int i = 0; i < mpu.waiting; ++i) std::printf("%s%02X", i ? " " : "", mpu.queue[i]);
  std::printf("\n");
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

class ShowCommand final : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Show the card NAME: memory size, MemMapAdd, driver mode, the memory "
        "mapping table with each block's type and length, the eight bank "
        "slots and the MPU state. Works while the card is in use, as a "
        "snapshot.");
    AddCardArguments(app, card_);
    app.add_flag("--json", json_,
                 "Print the layout as JSON, in the form that init --table reads");
  }

  int Run() override {
    int status = kExitOk;
    auto card = OpenForViewing(card_, &status);
    if (card == nullptr) return status;
    CardLayoutView view = ReadCardLayout(*card);
    for (const std::string& note : view.notes) PrintError("note: " + note);
    if (json_) {
      std::printf("%s\n", FormatJson(LayoutToJson(view.layout)).c_str());
      return kExitOk;
    }
    const CardLayout& layout = view.layout;
    std::printf("Card %s (%s)\n", card_.name.c_str(), card->path().c_str());
    std::printf("  MemorySize      %s words (%u pages of 0x10000%s)\n",
                Hex(layout.memorySize, 6).c_str(), layout.memorySize >> 16,
                (layout.memorySize & 0xFFFF) ? ", and part of one more" : "");
    std::printf("  MemMapAdd       %s\n", Hex(layout.memMapAdd, 6).c_str());
    std::printf("  Driver mode     %u\n\n", layout.driverMode);
    PrintTable(view);
    std::printf("\n");
    PrintBanks(layout);
    std::printf("\n");
    PrintMpu(*card);
    std::printf("\n");
    int faults = 0;
    for (const CardFault& fault : card->faults())
      faults += fault.kind != CardFaultKind::kNone ? 1 : 0;
    std::printf("Faults            %s\n",
                faults == 0 ? "none"
                            : (std::to_string(faults) +
                               " set (kestrun-card fault " + card_.name + " list)")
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
