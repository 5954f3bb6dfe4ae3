// kestrun-card trace NAME [--json] [--last N] [--clear]
#include <cstdio>
#include <string>

#include "platform/control_codes.h"
#include "tools/kestrun-card/card_access.h"
#include "tools/kestrun-card/command.h"
#include "tools/kestrun-card/layout_json.h"

namespace kestrun::card_tool {
namespace {

// One call as a JSON object: call, code, the call's arguments, ok, error,
// inputSize (the input buffer's size in bytes, which tells a 32-bit caller's
// memory calls from a 64-bit one's); decoded false as well when the input
// buffer had the wrong size for its call.
OrderedJson CallToJson(const CardTraceRecord& record) {
  OrderedJson json;
  json["call"] = ControlCodeName(record.code);
  json["code"] = record.code;
  // The record has only the generic fields arg0 to arg2, so the call decides which of them are
  // written and under which key. A code with no case here gets no argument keys, only its name and
  // number.
  switch (record.code) {
    case kIoctlReadPortByte:
    case kIoctlWritePortByte:
      json["port"] = record.arg0;
      json["value"] = record.arg1;
      break;
    case kIoctlReadCardMemory:
    case kIoctlWriteCardMemory:
      json["page"] = record.arg0;
      json["offset"] = record.arg1;
      json["count"] = record.arg2;
      break;
    case kIoctlSetDriverMode:
      json["mode"] = record.arg0;
      break;
    case kIoctlGetMemMapAddress:
      json["value"] = record.arg1;
      break;
    default:
      break;
  }
  json["ok"] = record.ok;
  json["error"] = record.error;
  json["inputSize"] = record.inputSize;
  // The key is present only when false, so a reader must take its absence as no complaint. The
  // argument keys above are written even then, unlike in the text form, where Arguments gives the
  // input size in their place.
  if (IsKnownControlCode(record.code) && !record.decoded)
    json["decoded"] = false;
  return json;
}

// The unknown code is tested first: with no known layout there is no right size to compare the
// input with, so only the code is shown.
std::string Arguments(const CardTraceRecord& record) {
  if (!IsKnownControlCode(record.code)) return "code " + Hex(record.code, 8);
  if (!record.decoded)
    return "input of " + std::to_string(record.inputSize) +
           " bytes, not this call's size";
  switch (record.code) {
    case kIoctlReadPortByte:
    case kIoctlWritePortByte:
      return "port " + std::to_string(record.arg0) + ", value " +
             Hex(record.arg1, 2);
    case kIoctlReadCardMemory:
    case kIoctlWriteCardMemory:
      return "page " + Hex(record.arg0, 4) + ", offset " + Hex(record.arg1, 4) +
             ", count " + std::to_string(record.arg2);
    case kIoctlSetDriverMode:
      return "mode " + std::to_string(record.arg0);
    // Unknown codes have returned above, so this serves kIoctlGetMemMapAddress, whose value is in
    // arg1, as in CallToJson.
    default:
      return "value " + Hex(record.arg1, 6);
  }
}

class TraceCommand final : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Print the driver calls the card NAME has recorded (the last 65536), "
        "oldest first: the call, its arguments, its input's size in bytes "
        "and its result.");
    AddCardArguments(app, card_);
    CLI::Option* json = app.add_flag(
        "--json", json_, "Print one JSON array, an object per call");
    CLI::Option* last =
        app.add_option("--last", last_, "Only the last N calls");
    // Exclusion works both ways in CLI11, so either pairing is a parse error and Run can return
    // after clearing without looking at the other two. --json and --last may be combined.
    app.add_flag("--clear", clear_,
                 "Forget the recorded calls instead of printing them")
        ->excludes(json)
        ->excludes(last);
  }

  int Run() override {
    int status = kExitOk;
    if (clear_) {
      auto card = OpenForChange(card_, &status);
      if (card == nullptr) return status;
      card->ClearTrace();
      return kExitOk;
    }
    // The number is parsed before the card is opened, so a bad one ends as a usage error without
    // touching the card. An empty last_ means no limit.
    std::uint64_t last = 0;
    if (!last_.empty() &&
        !ParseArgument("--last", last_, kCardTraceCapacity, &last))
      return kExitUsage;
    auto card = OpenForViewing(card_, &status);
    if (card == nullptr) return status;
    std::vector<CardTraceRecord> calls = card->trace();
    std::size_t skip = 0;
    // The comparison also keeps the unsigned subtraction from wrapping: 10 calls with --last 3
    // skip 7, while --last 20 skips none.
    if (!last_.empty() && last < calls.size()) skip = calls.size() - last;
    // The number of the first call kept, counting from 1 since the trace was
    // last cleared.
    std::uint64_t number = card->traceCount() - calls.size() + skip + 1;
    if (json_) {
      std::string text = "[";
      // The separator goes before each object, so no comma trails the last one; with no calls the
      // output is still a valid empty array.
      for (std::size_t i = skip; i < calls.size(); ++i)
        text += (i > skip ? ",\n  " : "\n  ") + CallToJson(calls[i]).dump();
      std::printf("%s\n]\n", text.c_str());
      return kExitOk;
    }
    for (std::size_t i = skip; i < calls.size(); ++i, ++number) {
      const CardTraceRecord& call = calls[i];
      // The error code is shown only for a failed call, while the JSON form writes it for both.
      std::string result =
          call.ok ? "ok" : "failed, error " + std::to_string(call.error);
      // The widths are minimums: a longer argument text shifts its line instead of being cut.
      std::printf("%8llu  %-16s  %-40s  %2u-byte input  %s\n",
                  static_cast<unsigned long long>(number),
                  ControlCodeName(call.code), Arguments(call).c_str(),
                  call.inputSize, result.c_str());
    }
    return kExitOk;
  }

 private:
  CardArguments card_;
  bool json_ = false;
  bool clear_ = false;
  std::string last_;
};

}  // namespace

std::unique_ptr<Command> MakeTraceCommand() {
  return std::make_unique<TraceCommand>();
}

}  // namespace kestrun::card_tool
