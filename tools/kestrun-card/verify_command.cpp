// kestrun-card verify NAME [--bank FILE] [--json]: reads the card as its
// synthesizer would and reports every inconsistency (tools/check/); with
// --bank, also every word of the bank that a load uploaded. The card is
// opened for viewing only, so the check leaves no trace on it; named
// "\\.\NAME", it is read through its driver instead.
//
// Exit status: 0 nothing found, 1 findings, 2 bad usage or an unreadable
// card or bank file.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/format_text.h"
#include "tools/check/bank_file.h"
#include "tools/check/bank_on_card.h"
#include "tools/check/card_check.h"
#include "tools/check/card_view.h"
#include "tools/kestrun-card/card_access.h"
#include "tools/kestrun-card/command.h"

namespace kestrun::card_tool {
namespace {

class VerifyCommand final : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Read the card as its synthesizer would and report every "
        "inconsistency of its memory mapping table, bank slots and MIDI "
        "mapping table, each with its entry, slot or word. With --bank, also "
        "check that every word a load of that bank uploaded is the bank's "
        "data, relocated for where it landed. Exit status 0: nothing found, "
        "1: findings, 2: bad usage or an unreadable card or bank.");
    AddCardArguments(app, card_);
    app.add_option("--bank", bank_, "The bank file the card should hold");
    app.add_flag("--json", json_, "Print one JSON object");
  }

  int Run() override {
    int status = kExitOk;
    std::unique_ptr<OpenedCard> card = OpenCard(card_, CardUse::kView, &status);
    if (card == nullptr) return kExitUsage;
    std::unique_ptr<check::BankFile> bank;
    if (!bank_.empty()) {
      std::string error;
      bank = check::BankFile::Open(bank_, &error);
      if (bank == nullptr) {
        PrintError(error);
        return kExitUsage;
      }
    }
    check::CheckReport report;
    check::CardWords& words = card->words();
    const check::CardView view = check::ReadCardView(words);
    check::CheckCard(words, view, report);
    if (bank != nullptr && view.endMarker >= 0)
      check::CheckBankOnCard(words, view, *bank, report);
    else if (bank != nullptr)
      report.Note("the bank was not compared: the table has no end");
    // A read that failed has been printed; what was read is not the card.
    if (words.failed()) return kExitUsage;
    if (json_)
      PrintJson(report);
    else
      PrintText(report);
    return report.clean() ? kExitOk : kExitFailed;
  }

 private:
  void PrintText(const check::CheckReport& report) const {
    for (const check::Finding& f : report.findings) {
      std::string at = f.address ? FormatText(" at 0x%x", *f.address) : "";
      std::printf("%s%s: %s\n", f.where.c_str(), at.c_str(), f.message.c_str());
    }
    for (const std::string& note : report.notes)
      std::printf("note: %s\n", note.c_str());
    std::string what = "card " + card_.PlainName();
    if (!bank_.empty()) what += " with bank " + bank_;
    if (report.clean())
      std::printf("%s: no findings\n", what.c_str());
    else
      std::printf("%s: %zu finding%s\n", what.c_str(), report.findings.size(),
                  report.findings.size() == 1 ? "" : "s");
  }

  void PrintJson(const check::CheckReport& report) const {
    nlohmann::json out;
    out["card"] = card_.PlainName();
    out["bank"] = bank_.empty() ? nlohmann::json() : nlohmann::json(bank_);
    out["clean"] = report.clean();
    out["findings"] = nlohmann::json::array();
    for (const check::Finding& f : report.findings) {
      nlohmann::json j = {{"where", f.where}, {"message", f.message}};
      j["address"] = f.address ? nlohmann::json(*f.address) : nlohmann::json();
      out["findings"].push_back(j);
    }
    out["notes"] = report.notes;
    std::printf("%s\n", out.dump(2).c_str());
  }

  CardArguments card_;
  std::string bank_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeVerifyCommand() {
  return std::make_unique<VerifyCommand>();
}

}  // namespace kestrun::card_tool
