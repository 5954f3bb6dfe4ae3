// kestrun-card fault NAME set call CALL [--from N] [--once] [--error CODE]
// kestrun-card fault NAME set status BIT
// kestrun-card fault NAME set write-range ADDRESS COUNT [--error CODE]
// kestrun-card fault NAME set memmap [--error CODE]
// kestrun-card fault NAME list [--json]
// kestrun-card fault NAME clear [SLOT]
#include <cstdio>
#include <string>

#include "emulator/faults.h"
#include "platform/control_codes.h"
#include "tools/kestrun-card/card_access.h"
#include "tools/kestrun-card/command.h"
#include "tools/kestrun-card/layout_json.h"

namespace kestrun::card_tool {
namespace {

// Sets, lists and clears the faults kept in a card. Define builds a tree of subcommands and keeps
// their pointers; Run asks those pointers which one was parsed and hands over to Set, List or
// Clear. These work on a copy of the card's whole fault table, so a change takes effect only when
// the copy goes back through setFaults. Arguments are turned into a fault by BuildFault, and
// faults into output by Describe and FaultToJson.
constexpr const char* kCallNames =
    "ReadPortByte, WritePortByte, ReadCardMemory, WriteCardMemory, "
    "SetDriverMode, GetMemMapAddress";

// Both bits can appear in one text, joined by " and ". Other bits add nothing, so a value with
// neither bit gives an empty string.
std::string StatusBitsText(std::uint8_t bits) {
  std::string text;
  if (bits & kMpuStatusBusy) text = "bit 6 (cannot take a byte)";
  if (bits & kMpuStatusEmpty)
    text += std::string(text.empty() ? "" : " and ") +
            "bit 7 (nothing waiting)";
  return text;
}

// Shared by Set, to confirm the new fault, and List, so both show a fault in the same words. A
// call fault with fromCall 3 reads "from call 3 on", or "on call 3 only" when once is set.
std::string Describe(const CardFault& fault) {
  const std::string error = "error " + std::to_string(fault.error);
  switch (fault.kind) {
    case CardFaultKind::kCall: {
      std::string text = std::string("call: ") + ControlCodeName(fault.code) +
                         " (" + Hex(fault.code, 8) + ") fails ";
      text += fault.once
                  ? "on call " + std::to_string(fault.fromCall) + " only"
                  : "from call " + std::to_string(fault.fromCall) + " on";
      text += ", with " + error + "; " + std::to_string(fault.callsSeen) +
              " calls seen";
      if (fault.fired) text += ", has failed";
      return text;
    }
    case CardFaultKind::kStatus:
      return "status: " + StatusBitsText(fault.statusBits) + " held set";
    case CardFaultKind::kWriteRange:
      // The last word is shown inclusively: firstWord 0x200000 with wordCount 0x10 gives 0x200000
      // to 0x20000F. The sum is widened to 64 bits because both values may be as large as
      // 0xFFFFFFFF.
      return "write-range: WriteCardMemory fails when it touches words " +
             Hex(fault.firstWord, 6) + " to " +
             Hex(std::uint64_t{fault.firstWord} + fault.wordCount - 1, 6) +
             " (" + Hex(fault.wordCount) + " words), with " + error;
    case CardFaultKind::kMemMap:
      return "memmap: GetMemMapAddress fails, with " + error;
    case CardFaultKind::kNone:
      break;
  }
  return "none";
}

// Only slot and kind are present for every fault; the other keys depend on the kind, so a reader
// of the JSON must look at kind first.
OrderedJson FaultToJson(int slot, const CardFault& fault) {
  OrderedJson json;
  json["slot"] = slot;
  json["kind"] = CardFaultKindName(fault.kind);
  switch (fault.kind) {
    case CardFaultKind::kCall:
      json["call"] = ControlCodeName(fault.code);
      json["code"] = fault.code;
      json["from"] = fault.fromCall;
      json["once"] = fault.once;
      json["error"] = fault.error;
      json["callsSeen"] = fault.callsSeen;
      json["fired"] = fault.fired;
      break;
    case CardFaultKind::kStatus:
      json["statusBits"] = fault.statusBits;
      break;
    case CardFaultKind::kWriteRange:
      json["address"] = fault.firstWord;
      json["count"] = fault.wordCount;
      json["error"] = fault.error;
      break;
    case CardFaultKind::kMemMap:
      json["error"] = fault.error;
      break;
    case CardFaultKind::kNone:
      break;
  }
  return json;
}

class FaultCommand final : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Set, list or clear the faults the card NAME shows to the loader. "
        "Faults stay in the card until cleared; each takes one of 16 slots.");
    AddCardArguments(app, card_);
    // Exactly one of set, list and clear must be given, and set in turn demands exactly one kind.
    // Run and BuildFault rely on this: their last branch takes whatever is left without testing
    // for it, so a new subcommand needs its own test there.
    app.require_subcommand(1);

    set_ = app.add_subcommand("set", "Set a fault in the first free slot");
    set_->require_subcommand(1);
    // An argument that a subcommand does not know is passed up to its parent, so the options that
    // AddCardArguments put on app are still recognized after "set call".
    set_->fallthrough();
    call_ = set_->add_subcommand(
        "call", "A driver call fails from its Nth call on (counted from now)");
    call_
        ->add_option("CALL", call_name_,
                     std::string("The call: ") + kCallNames +
                         ", or a control code")
        ->required();
    call_->add_option("--from", from_, "The first call that fails (default 1)");
    call_->add_flag("--once", once_,
                    "Fail only that call, not every one after");
    AddErrorOption(*call_);
    status_ = set_->add_subcommand("status", "Hold a status bit set");
    status_
        ->add_option("BIT", bit_,
                     "6 (cannot take a byte) or 7 (nothing waiting)")
        ->required();
    range_ = set_->add_subcommand(
        "write-range", "WriteCardMemory fails when it touches these words");
    range_->add_option("ADDRESS", address_, "The first word")->required();
    range_->add_option("COUNT", count_, "How many words")->required();
    AddErrorOption(*range_);
    memmap_ = set_->add_subcommand("memmap", "GetMemMapAddress fails");
    AddErrorOption(*memmap_);
    for (CLI::App* sub : {call_, status_, range_, memmap_}) sub->fallthrough();

    list_ = app.add_subcommand("list", "List the faults set");
    list_->add_flag("--json", json_,
                    "Print one JSON array, an object per fault");
    list_->fallthrough();
    clear_ = app.add_subcommand("clear", "Clear one fault, or all");
    clear_->add_option("SLOT", slot_, "The slot to clear (default: all)");
    clear_->fallthrough();
  }

  int Run() override {
    if (list_->parsed()) return List();
    if (clear_->parsed()) return Clear();
    return Set();
  }

 private:
  // Each --error is bound to the same error_, which works because only one kind is parsed in a
  // run. Status gets no such option, since it holds a bit instead of failing a call. The 31 in the
  // help is plain text; the default in effect is kCardFaultDefaultError, so the two must change
  // together.
  void AddErrorOption(CLI::App& app) {
    app.add_option("--error", error_,
                   "The error code of the failed call (default 31, "
                   "ERROR_GEN_FAILURE)");
  }

  // The fault that the arguments of `set` describe, or false after a message.
  bool BuildFault(CardFault* fault) {
    std::uint64_t error = kCardFaultDefaultError;
    if (!error_.empty()) {
      if (!ParseArgument("--error", error_, 0xFFFFFFFF, &error)) return false;
      if (error == 0) {
        PrintError(
            "--error: 0 means success; a failed call needs a nonzero code");
        return false;
      }
    }
    // Stored whatever the kind. A status fault keeps the default here, and neither Describe nor
    // FaultToJson shows it.
    fault->error = static_cast<std::uint32_t>(error);
    if (call_->parsed()) {
      fault->kind = CardFaultKind::kCall;
      std::uint64_t code = 0;
      std::string problem;
      // A name is tried first and a number second, so a control code without a name can be given
      // too. kCallNames is only text for the help and the message below; it must be kept in step
      // with the names accepted here.
      if (!ControlCodeFromName(call_name_.c_str(), &fault->code)) {
        if (!tools::ReadNumberArgument(call_name_, false, 0xFFFFFFFF, &code,
                                       &problem)) {
          PrintError("CALL: '" + call_name_ + "' is neither a call (" +
                     kCallNames + ") nor a control code");
          return false;
        }
        fault->code = static_cast<std::uint32_t>(code);
      }
      std::uint64_t from = 1;
      if (!from_.empty() && !ParseArgument("--from", from_, 0xFFFFFFFF, &from))
        return false;
      if (from == 0) {
        PrintError("--from: calls count from 1");
        return false;
      }
      fault->fromCall = static_cast<std::uint32_t>(from);
      fault->once = once_;
    } else if (status_->parsed()) {
      fault->kind = CardFaultKind::kStatus;
      if (bit_ != "6" && bit_ != "7") {
        PrintError("BIT: '" + bit_ +
                   "' is not 6 (cannot take a byte) or 7 "
                   "(nothing waiting)");
        return false;
      }
      // The argument is a bit number, the fault holds a mask. One set command holds one bit, so
      // holding both 6 and 7 takes two slots.
      fault->statusBits = bit_ == "6" ? kMpuStatusBusy : kMpuStatusEmpty;
    } else if (range_->parsed()) {
      fault->kind = CardFaultKind::kWriteRange;
      std::uint64_t address = 0, count = 0;
      if (!ParseArgument("ADDRESS", address_, 0xFFFFFFFF, &address) ||
          !ParseArgument("COUNT", count_, 0xFFFFFFFF, &count))
        return false;
      // An empty range would also make Describe print a last word that lies before the first.
      if (count == 0) {
        PrintError("COUNT: a range holds at least one word");
        return false;
      }
      fault->firstWord = static_cast<std::uint32_t>(address);
      fault->wordCount = static_cast<std::uint32_t>(count);
    } else {
      fault->kind = CardFaultKind::kMemMap;
    }
    return true;
  }

  // The arguments are checked in full before the card is opened for change. The fault then goes
  // into the lowest free slot: with slots 0 and 2 taken, it lands in slot 1.
  int Set() {
    CardFault fault;
    if (int status = CheckCardName(card_); status != kExitOk) return status;
    if (!BuildFault(&fault)) return kExitUsage;
    int status = kExitOk;
    auto card = OpenForChange(card_, &status);
    if (card == nullptr) return status;
    CardFaultTable faults = card->faults();
    for (int slot = 0; slot < kCardFaultSlots; ++slot) {
      if (faults[slot].kind != CardFaultKind::kNone) continue;
      faults[slot] = fault;
      card->setFaults(faults);
      std::printf("slot %d: %s\n", slot, Describe(fault).c_str());
      return kExitOk;
    }
    // Reached only when no slot was free; setFaults has not been called, so the card keeps its
    // faults. The arguments were valid, hence kExitFailed and not kExitUsage.
    PrintError("card " + card_.name + " already holds " +
               std::to_string(kCardFaultSlots) +
               " faults; clear one first (fault " + card_.name +
               " clear SLOT)");
    return kExitFailed;
  }

  // Empty slots are skipped but the others keep their table index, so a printed slot number can be
  // given to clear as it stands. With no faults, --json prints an empty array instead of "no
  // faults".
  int List() {
    int status = kExitOk;
    auto card = OpenForViewing(card_, &status);
    if (card == nullptr) return status;
    CardFaultTable faults = card->faults();
    if (json_) {
      OrderedJson list = OrderedJson::array();
      for (int slot = 0; slot < kCardFaultSlots; ++slot) {
        if (faults[slot].kind != CardFaultKind::kNone)
          list.push_back(FaultToJson(slot, faults[slot]));
      }
      std::printf("%s\n", FormatJson(list).c_str());
      return kExitOk;
    }
    bool any = false;
    for (int slot = 0; slot < kCardFaultSlots; ++slot) {
      if (faults[slot].kind == CardFaultKind::kNone) continue;
      std::printf("slot %d: %s\n", slot, Describe(faults[slot]).c_str());
      any = true;
    }
    if (!any) std::printf("no faults\n");
    return kExitOk;
  }

  int Clear() {
    std::uint64_t slot = 0;
    if (int status = CheckCardName(card_); status != kExitOk) return status;
    // The limit is the last index, 15 for 16 slots, which keeps faults[slot] below inside the
    // table.
    if (!slot_.empty() &&
        !ParseArgument("SLOT", slot_, kCardFaultSlots - 1, &slot))
      return kExitUsage;
    int status = kExitOk;
    auto card = OpenForChange(card_, &status);
    if (card == nullptr) return status;
    CardFaultTable faults = card->faults();
    // The text decides, not the number: slot is 0 both when SLOT is left out and when it is given
    // as 0, and only the first means all.
    if (slot_.empty()) {
      int cleared = 0;
      for (CardFault& fault : faults) {
        // Counted before the reset on the next line, which wipes the kind. On a card without
        // faults this ends as "0 faults cleared" and succeeds.
        cleared += fault.kind != CardFaultKind::kNone ? 1 : 0;
        fault = CardFault{};
      }
      card->setFaults(faults);
      std::printf("%d faults cleared\n", cleared);
      return kExitOk;
    }
    // Unlike clearing all, naming a slot that is already empty is an error, and nothing is
    // written.
    if (faults[slot].kind == CardFaultKind::kNone) {
      PrintError("slot " + std::to_string(slot) + " of card " + card_.name +
                 " holds no fault");
      return kExitFailed;
    }
    faults[slot] = CardFault{};
    card->setFaults(faults);
    std::printf("slot %llu cleared\n", static_cast<unsigned long long>(slot));
    return kExitOk;
  }

  CardArguments card_;
  // The CLI::App given to Define owns these subcommands. They are null until Define has run, and
  // that app must still exist when Run reads them.
  CLI::App* set_ = nullptr;
  CLI::App* call_ = nullptr;
  CLI::App* status_ = nullptr;
  CLI::App* range_ = nullptr;
  CLI::App* memmap_ = nullptr;
  CLI::App* list_ = nullptr;
  CLI::App* clear_ = nullptr;
  // Numbers stay text until Run, so an empty string can mean "not given" and ParseArgument can
  // report a bad value under its option's name.
  std::string call_name_;
  std::string from_;
  bool once_ = false;
  std::string error_;
  std::string bit_;
  std::string address_;
  std::string count_;
  bool json_ = false;
  std::string slot_;
};

}  // namespace

std::unique_ptr<Command> MakeFaultCommand() {
  return std::make_unique<FaultCommand>();
}

}  // namespace kestrun::card_tool
