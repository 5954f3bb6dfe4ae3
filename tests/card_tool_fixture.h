// The fixture of the end-to-end tests that make cards with kestrun-card and
// banks with kestrun-bank and load them with kestrun: a scratch folder with
// the cards' folder in it, the configuration kestrun reads there, and the
// three programs run against them. The programs' paths come from the build
// (KESTRUN_BIN, KESTRUN_CARD_BIN, KESTRUN_BANK_BIN). The card is named
// kCard unless a suite names it otherwise in card_ (before SetUp).
//
// Thread rules: one test thread.
#ifndef KESTRUN_TESTS_CARD_TOOL_FIXTURE_H_
#define KESTRUN_TESTS_CARD_TOOL_FIXTURE_H_

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/temp_folder.h"
#include "tests/e2e_process.h"

namespace kestrun {

// The emulated card these tests make, load and look at.
inline constexpr char kCard[] = "card";

class CardToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    devices_ = folder_.File("devices");
    std::filesystem::create_directory(devices_);
  }

  std::map<std::string, std::string> Environment() const {
    return {{"KESTRUN_REGISTRY", folder_.File("registry.reg")},
            {"KESTRUN_DEVICES", devices_},
            {"KESTRUN_UI", "text"}};
  }

  // kestrun-card ARGS... in kestrun's environment (the cards' folder comes
  // from KESTRUN_DEVICES); the test fails unless it succeeds. Its standard
  // output.
  std::string Card(std::vector<std::string> args) {
    args.insert(args.begin(), KESTRUN_CARD_BIN);
    ProcessResult result = RunProcess(args, Environment());
    EXPECT_EQ(result.exitStatus, 0) << args[1] << ": " << result.err;
    return result.out;
  }

  // kestrun-card COMMAND NAME ARGS... --devices DIR
  ProcessResult CardTool(const std::string& command, const std::string& name,
                         std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {KESTRUN_CARD_BIN, command, name};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--devices");
    argv.push_back(devices_);
    return RunProcess(argv, {});
  }

  // kestrun-bank ARGS...
  ProcessResult BankTool(std::vector<std::string> args) {
    args.insert(args.begin(), KESTRUN_BANK_BIN);
    return RunProcess(args, {});
  }

  // kestrun-bank synth -o FOLDER/NAME OPTIONS...; the bank's path.
  std::string Synth(const std::string& name, std::vector<std::string> options) {
    std::string path = folder_.File(name);
    std::vector<std::string> args = {KESTRUN_BANK_BIN, "synth", "-o", path};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult made = RunProcess(args, {});
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    return path;
  }

  // A factory card (kestrun-card init ARGS... --force).
  void Init(std::vector<std::string> args = {}) {
    args.push_back("--force");
    ProcessResult made = CardTool("init", card_, args);
    ASSERT_EQ(made.exitStatus, 0) << made.err;
  }
  // A card laid out as `layout` says (init --table).
  void InitTable(const nlohmann::json& layout) {
    std::string path = folder_.File("layout.json");
    std::ofstream(path) << layout.dump();
    Init({"--table", path});
  }

  // The configuration `make demo` writes, naming the card and `bank`.
  void UseBank(const std::string& bank) {
    std::ofstream(folder_.File("registry.reg"), std::ios::binary)
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40"
           "\\Parameters\\Device0\\Devices]\n\""
        << card_
        << "\"=\"\"\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\""
        << bank << "\"\n";
  }
  // kestrun against the configuration.
  ProcessResult Kestrun() { return RunProcess({KESTRUN_BIN}, Environment()); }
  // kestrun, configured to load `bank` into the card.
  ProcessResult RunKestrun(const std::string& bank) {
    UseBank(bank);
    return Kestrun();
  }

  // The card's image file, or card `name`'s.
  std::string ImagePath() const { return ImagePath(card_); }
  std::string ImagePath(const std::string& name) const {
    return devices_ + "/" + name;
  }

  std::string card_ = kCard;
  TempFolder folder_;
  std::string devices_;
};

}  // namespace kestrun

#endif  // KESTRUN_TESTS_CARD_TOOL_FIXTURE_H_
