// `kestrun-bank check`: every structural fault a load of the bank would
// meet, each with its byte offset.
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "tools/kestrun-bank/bank_check.h"
#include "tools/kestrun-bank/commands.h"

namespace kestrun::banktool {
namespace {

struct CheckArgs {
  std::string file;
  bool json = false;
};

// Opening and checking can each fail to read the file, and both failures print to standard error
// and end with status 2 before any result is printed.
int RunCheck(const CheckArgs& args) {
  std::string error;
  std::optional<BankFile> file = BankFile::Open(args.file, error);
  if (!file) {
    PrintError(error);
    return kExitError;
  }
  std::vector<Fault> warnings;
  const std::vector<Fault> faults = CheckBank(*file, &warnings);
  // A read that fails during the check shows up only here, so this test must follow CheckBank and
  // come before any output; without it, a list cut short could pass for the whole result.
  if (file->failed()) {
    PrintError(file->error());
    return kExitError;
  }
  if (args.json) {
    nlohmann::json j;
    // Pointers let one loop serve both lists without copying the vectors.
    j["file"] = args.file;
    using Named = std::pair<const char*, const std::vector<Fault>*>;
    for (const auto& [name, list] :
         {Named{"faults", &faults}, Named{"warnings", &warnings}}) {
      // Setting an array first makes an empty list print as [] rather than null, so a reader of
      // the JSON finds both keys in every report.
      j[name] = nlohmann::json::array();
      for (const Fault& f : *list) {
        j[name].push_back(
            {{"offset", f.offset}, {"code", f.code}, {"message", f.message}});
      }
    }
    std::printf("%s\n", j.dump(2).c_str());
  } else {
    for (const Fault& f : faults) {
      std::printf("offset 0x%llx: %s\n",
                  static_cast<unsigned long long>(f.offset), f.message.c_str());
    }
    for (const Fault& f : warnings) {
      std::printf("offset 0x%llx: warning: %s\n",
                  static_cast<unsigned long long>(f.offset), f.message.c_str());
    }
    if (faults.empty()) {
      std::printf("%s: no faults found\n", args.file.c_str());
    } else {
      std::printf("%s: %zu fault%s\n", args.file.c_str(), faults.size(),
                  faults.size() == 1 ? "" : "s");
    }
  }
  // Warnings do not count: a bank with two warnings and no fault ends with status 0.
  return faults.empty() ? kExitOk : kExitFaults;
}

}  // namespace

void AddCheckCommand(CLI::App& app, int& status) {
  // The callback runs during the later parse, after this function has returned, so it shares
  // ownership of the arguments the options write into. `status` is captured by reference and must
  // outlive the parse.
  auto args = std::make_shared<CheckArgs>();
  CLI::App* cmd = app.add_subcommand(
      "check",
      "Report every structural fault a load of the bank would meet, all at "
      "once, each with its byte offset, and as warnings what stops its load "
      "on a factory card. Exit status 0: no fault, 1: faults "
      "found, 2: the file cannot be read.");
  cmd->add_option("FILE", args->file, "The bank file")->required();
  cmd->add_flag("--json", args->json, "Print one JSON object");
  cmd->callback([args, &status] { status = RunCheck(*args); });
}

}  // namespace kestrun::banktool
