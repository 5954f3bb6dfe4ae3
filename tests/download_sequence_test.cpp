// End-to-end tests of the download sequence: the real kestrun, run against a
// configuration file and an emulated card made with the real kestrun-card,
// with the text window backend. Each case checks what the user sees (the
// messages on standard error and the exit status) and what the card saw
// (its driver mode, its trace of driver calls, its MPU state), and that the
// card is free again afterwards.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/registry_test_text.h"
#include "platform/system_log_testing.h"
#include "tests/card_tool_fixture.h"
#include "tests/e2e_process.h"

namespace kestrun {
namespace {

using fixtures::Configuration;
using fixtures::kDevicesKey;
using fixtures::kRegistryHeader;
using fixtures::kZorvexKey;
using fixtures::RegString;

using ::testing::ElementsAreArray;
using Json = nlohmann::json;

constexpr char kCard[] = "Korel40-0";

// The card's trace as the operations the loader made: "mode 0",
// "command FF", "data C0", "receive" (a data port read), "ReadCardMemory"...;
// " failed" is added to a call that failed. The status polls of a send or a
// receive that got its byte are left out; polls of an operation that gave
// up (a receive that found nothing waiting, a send the card never took) show
// as "gave up after N status reads".
std::vector<std::string> Exchange(const Json& trace) {
  std::vector<std::string> exchange;
  std::vector<int> polls;  // the status bytes read since the last operation
  // Ends the polls: the last ones belong to the operation that follows when
  // it waited for `bit` to clear (a send for bit 6, a receive for bit 7),
  // those before them to an operation that gave up.
  auto endPolls = [&](int bit) {
    std::size_t own = 0;
    if (bit != 0 && !polls.empty()) {
      own = 1;
      while (own < polls.size() && (polls[polls.size() - 1 - own] & bit) != 0)
        ++own;
    }
    if (polls.size() > own) {
      exchange.push_back("gave up after " + std::to_string(polls.size() - own) +
                         " status reads");
    }
    polls.clear();
  };
  char text[48];
  for (const Json& call : trace) {
    std::string name = call.at("call");
    bool ok = call.at("ok").get<bool>();
    std::string failed = ok ? "" : " failed";
    if (name == "ReadPortByte" && call.at("port").get<int>() == 1 && ok) {
      polls.push_back(call.at("value").get<int>());
    } else if (name == "ReadPortByte" && call.at("port").get<int>() == 0) {
      endPolls(0x80);
      exchange.push_back("receive" + failed);
    } else if (name == "WritePortByte") {
      endPolls(0x40);
      std::snprintf(text, sizeof text, "%s %02X%s",
                    call.at("port").get<int>() == 1 ? "command" : "data",
                    call.at("value").get<int>(), failed.c_str());
      exchange.push_back(text);
    } else if (name == "SetDriverMode") {
      endPolls(0);
      exchange.push_back("mode " + std::to_string(call.at("mode").get<int>()) +
                         failed);
    } else {
      endPolls(0);
      exchange.push_back(name + failed);
    }
  }
  endPolls(0);
  return exchange;
}

// A whole download without bank file on the emulated card, in order. The
// final reset empties the card's answer queue (the UART command's answer
// still waited there) and, in UART mode, gives no answer of its own: the
// receive after it finds nothing.
std::vector<std::string> RomExchange() {
  std::vector<std::string> exchange = {"mode 0", "command FF", "command 3F",
                                       "receive"};
  char text[16];
  for (int channel = 0; channel < 16; ++channel) {
    std::snprintf(text, sizeof text, "data %02X", 0xC0 + channel);
    exchange.push_back(text);
    exchange.push_back("data 00");
  }
  for (const char* step : {"command FF", "gave up after 1000 status reads",
                           "command 3F", "receive", "mode 1"}) {
    exchange.push_back(step);
  }
  return exchange;
}

// The scratch folder, the cards' folder and the configuration are the shared
// fixture's (tests/card_tool_fixture.h); the card is named as a device is.
class DownloadSequenceEndToEnd : public CardToolTest {
 protected:
  void SetUp() override {
    CardToolTest::SetUp();
    registry_ = folder_.File("registry.reg");
    MakeCardWithPrograms(kCard);
  }

  // A factory card whose channels do not start at program 0 (so that the
  // sweep shows) and whose MPU is outside UART mode.
  void MakeCardWithPrograms(const std::string& name) {
    Card({"init", "factory"});
    Json layout = Json::parse(Card({"show", "factory", "--json"}));
    for (int channel = 0; channel < 16; ++channel) {
      layout["mpu"]["programs"][channel] = channel + 1;
    }
    layout["mpu"]["uart"] = false;
    std::string table = folder_.File(name + ".json");
    std::ofstream(table) << layout.dump();
    Card({"init", name, "--table", table});
    std::filesystem::remove(devices_ + "/factory");
  }

  void WriteConfiguration(const std::string& text) {
    std::ofstream(registry_, std::ios::binary) << text;
  }

  Json Show() { return Json::parse(Card({"show", kCard, "--json"})); }
  Json Trace() { return Json::parse(Card({"trace", kCard, "--json"})); }

  // True when the card can be opened for a change: no process holds it.
  bool Released() {
    ProcessResult result =
        RunProcess({KESTRUN_CARD_BIN, "fault", kCard, "clear"}, Environment());
    return result.exitStatus == 0;
  }

  std::string registry_;  // the configuration Environment() names
};

TEST_F(DownloadSequenceEndToEnd, RomResetsSweepsAndResetsTheCard) {
  for (const char* sound : {"ROM", "rom"}) {
    SCOPED_TRACE(sound);
    Card({"trace", kCard, "--clear"});
    WriteConfiguration(Configuration(kCard, sound));
    ProcessResult run = Kestrun();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(Exchange(Trace()), ElementsAreArray(RomExchange()));
    Json card = Show();
    EXPECT_EQ(card["driverMode"], 1);
    EXPECT_EQ(card["mpu"]["uart"], true);
    EXPECT_EQ(card["mpu"]["programs"], Json(std::vector<int>(16, 0)));
    EXPECT_EQ(card["mpu"]["waiting"], Json::array());
    EXPECT_TRUE(Released());
  }
}

TEST_F(DownloadSequenceEndToEnd,
       EachByteOfARomRunWaitsForOneStatusReadOnAnIdleCard) {
  WriteConfiguration(Configuration(kCard, "ROM"));
  ASSERT_EQ(Kestrun().exitStatus, 0);
  // Each send reads the status once before its write, each receive once
  // before its read: the card is never busy and has its answer ready, except
  // after the final reset, where the receive polls its 1000 times.
  std::vector<std::string> steps;
  for (const Json& call : Trace()) {
    bool status = call["call"] == "ReadPortByte" && call["port"] == 1;
    std::string step = status ? "status" : call["call"].get<std::string>();
    if (steps.empty() || step != "status" ||
        steps.back().rfind("status", 0) != 0) {
      steps.push_back(step);
    } else {
      steps.back() = "status x" +
                     std::to_string((steps.back() == "status"
                                         ? 1
                                         : std::stoi(steps.back().substr(8))) +
                                    1);
    }
  }
  std::vector<std::string> expected = {"SetDriverMode"};
  auto send = [&] {
    expected.insert(expected.end(), {"status", "WritePortByte"});
  };
  auto receive = [&] {
    expected.insert(expected.end(), {"status", "ReadPortByte"});
  };
  send();
  send();
  receive();
  for (int i = 0; i < 32; ++i) send();
  send();
  // The receive's 1000 polls, then the one of the UART command's send.
  expected.insert(expected.end(), {"status x1001", "WritePortByte"});
  receive();
  expected.push_back("SetDriverMode");
  EXPECT_THAT(steps, ElementsAreArray(expected));
}

// One row per failure the sequence can meet: what the user is told, the exit
// status, the card's exchange, and its driver mode and UART state at the
// end. Every row also checks that the card is free again.
TEST_F(DownloadSequenceEndToEnd,
       EveryFailureIsToldOnceAndLeavesTheCardReleased) {
  std::string bankFile = folder_.File("empty.bnk");
  std::ofstream(bankFile).close();
  const std::string textFile = folder_.File("notes.txt");
  std::ofstream(textFile) << "ab a text file, not a bank\n";
  const std::string fifo = folder_.File("fifo.bnk");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(devices_ + "/notacard") << "not a card image\n";
  const std::string zorvexRom = std::string(kZorvexKey) + "\"Sound\"=\"ROM\"\n";

  std::vector<std::string> finalUartFails = RomExchange();
  finalUartFails[finalUartFails.size() - 3] = "command 3F failed";
  finalUartFails.erase(finalUartFails.end() - 2);  // no receive after it
  std::vector<std::string> firstModeFails = RomExchange();
  firstModeFails[0] = "mode 0 failed";

  struct Row {
    const char* name;
    std::string configuration;
    std::vector<std::vector<std::string>> faults;  // kestrun-card fault ... set
    std::string err;                               // standard error, exactly
    int exitStatus;
    std::vector<std::string> exchange;
    bool uartAtEnd;
  };
  const std::string readRegistry = "kestrun: Error in reading Registry\n";
  const Row rows[] = {
      {"driver not installed: ends silently",
       std::string(kRegistryHeader) + zorvexRom,
       {},
       "",
       2,
       {},
       false},
      {"Devices holds no value",
       std::string(kRegistryHeader) + kDevicesKey + "\n" + zorvexRom,
       {},
       "kestrun: Unable to open the device\n"
       "kestrun: note: \\\\.\\: not a valid device name (error 123)\n",
       1,
       {},
       false},
      {"no Zorvex key",
       std::string(kRegistryHeader) + kDevicesKey + "\"Korel40-0\"=\"\"\n",
       {},
       readRegistry + "Can't open HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex key\n",
       1,
       {},
       false},
      {"no Sound value",
       std::string(kRegistryHeader) + kDevicesKey + "\"Korel40-0\"=\"\"\n" +
           kZorvexKey + "\"Bank\"=\"ROM\"\n",
       {},
       readRegistry +
           "Can't read HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex\\Sound value\n",
       1,
       {},
       false},
      {"Sound longer than 258 characters",
       Configuration(kCard, "/" + std::string(258, 's')),
       {},
       readRegistry +
           "Can't read HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex\\Sound value\n",
       1,
       {},
       false},
      {"no such card",
       Configuration("Korel40-9", "ROM"),
       {},
       "kestrun: Unable to open the device\n"
       "kestrun: note: \\\\.\\Korel40-9: no such card (error 2)\n",
       1,
       {},
       false},
      {"a device name that leaves the devices folder",
       Configuration("../devices/Korel40-0", "ROM"),
       {},
       "kestrun: Unable to open the device\n"
       "kestrun: note: \\\\.\\../devices/Korel40-0: not a valid device "
       "name (error 123)\n",
       1,
       {},
       false},
      {"a device file that is not a card image",
       Configuration("notacard", "ROM"),
       {},
       "kestrun: Unable to open the device\n"
       "kestrun: note: \\\\.\\notacard: not a card image (error 11)\n",
       1,
       {},
       false},
      // A bank that is no regular file would never end: the card is not
      // even opened.
      {"a FIFO is no bank file",
       Configuration(kCard, fifo),
       {},
       "kestrun: Error file " + fifo + "  :  Not a regular file (a FIFO)\n",
       1,
       {},
       false},
      {"a device is no bank file",
       Configuration(kCard, "/dev/zero"),
       {},
       "kestrun: Error file /dev/zero  :  Not a regular file (a character "
       "device)\n",
       1,
       {},
       false},
      {"Rom is a file name",
       Configuration(kCard, "Rom"),
       {},
       "kestrun: Error file Rom  :  No such file or directory\n",
       1,
       {"mode 0", "mode 1"},
       false},
      {"ROM and a space is a file name",
       Configuration(kCard, "ROM "),
       {},
       "kestrun: Error file ROM   :  No such file or directory\n",
       1,
       {"mode 0", "mode 1"},
       false},
      {"a folder is no bank file",
       Configuration(kCard, folder_.path()),
       {},
       "kestrun: Error file " + folder_.path() + "  :  Is a directory\n",
       1,
       {"mode 0", "mode 1"},
       false},
      {"first UART command fails",
       Configuration(kCard, "ROM"),
       {{"call", "WritePortByte", "--from", "2", "--once"}},
       "kestrun: Ioctl failed with code 31\nkestrun: Unable to switch in UART mode\n",
       1,
       {"mode 0", "command FF", "command 3F failed", "mode 1"},
       false},
      {"the card never takes a byte: the reset and the UART command give up",
       Configuration(kCard, "ROM"),
       {{"status", "6"}},
       "kestrun: Unable to switch in UART mode\n",
       1,
       {"mode 0", "gave up after 20000 status reads", "mode 1"},
       false},
      {"the bank load fails",
       Configuration(kCard, bankFile),
       {},
       "kestrun: Chunk IMAP not found in user bank\n",
       1,
       {"mode 0", "command FF", "command 3F", "receive", "mode 1"},
       true},
      {"a file that is not a sound bank: the message and a note naming it",
       Configuration(kCard, textFile),
       {},
       "kestrun: Chunk IMAP not found in user bank\nkestrun: note: " +
           textFile +
           " is not a sound bank: it holds none of a bank's chunks (IMAP, "
           "PRIO, SAMP, PARA, RLOC)\n",
       1,
       {"mode 0", "command FF", "command 3F", "receive", "mode 1"},
       true},
      {"final UART command fails",
       Configuration(kCard, "ROM"),
       {{"call", "WritePortByte", "--from", "36", "--once"}},
       "kestrun: Ioctl failed with code 31\nkestrun: Unable to switch in UART mode\n",
       1,
       finalUartFails,
       false},
      {"a driver mode call fails: the download goes on",
       Configuration(kCard, "ROM"),
       {{"call", "SetDriverMode", "--once", "--error", "87"}},
       "kestrun: Ioctl failed with code 87\n",
       0,
       firstModeFails,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Card({"trace", kCard, "--clear"});
    Card({"fault", kCard, "clear"});
    for (std::vector<std::string> fault : row.faults) {
      fault.insert(fault.begin(), {"fault", kCard, "set"});
      Card(fault);
    }
    Json before = Show();
    WriteConfiguration(row.configuration);

    ProcessResult run = Kestrun();

    EXPECT_EQ(run.exitStatus, row.exitStatus);
    EXPECT_EQ(run.err, row.err);
    EXPECT_THAT(Exchange(Trace()), ElementsAreArray(row.exchange));
    Json after = Show();
    // The driver's mode is always back at 1 (the factory's, when untouched).
    EXPECT_EQ(after["driverMode"], 1);
    EXPECT_EQ(after["mpu"]["uart"], row.uartAtEnd);
    EXPECT_EQ(after["table"], before["table"]);  // no table was touched
    EXPECT_TRUE(Released());
  }
}

// A card held by another program: the message is the same as for a missing
// card, and the note tells them apart.
TEST_F(DownloadSequenceEndToEnd, ACardInUseIsNamedInTheNote) {
  WriteConfiguration(Configuration(kCard, "ROM"));
  const int image =
      ::open((devices_ + "/" + kCard).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(image, 0);
  ASSERT_EQ(::flock(image, LOCK_EX | LOCK_NB), 0);

  ProcessResult run = Kestrun();
  ::close(image);

  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err,
            "kestrun: Unable to open the device\n"
            "kestrun: note: \\\\.\\Korel40-0: the card is in use by another "
            "program (error 32)\n");
  EXPECT_TRUE(Released());
  EXPECT_EQ(Trace(), Json::array());  // the card saw nothing
}

TEST_F(DownloadSequenceEndToEnd,
       ABankFileIsLoadedBetweenTheFirstUartCommandAndTheSweep) {
  std::string bank = folder_.File("synthetic.bnk");
  ProcessResult synth = RunProcess(
      {KESTRUN_BANK_BIN, "synth", "-o", bank, "--seed", "7"}, Environment());
  ASSERT_EQ(synth.exitStatus, 0) << synth.err;
  Json before = Show();
  WriteConfiguration(Configuration(kCard, bank));

  ProcessResult run = Kestrun();

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> exchange = Exchange(Trace());
  std::vector<std::string> rom = RomExchange();
  ASSERT_GT(exchange.size(), rom.size());
  // The ROM exchange around the load: its first four steps before it, the
  // sweep and the final resets after it.
  std::vector<std::string> head(exchange.begin(), exchange.begin() + 4);
  std::vector<std::string> tail(exchange.end() - (rom.size() - 4),
                                exchange.end());
  EXPECT_THAT(head, ElementsAreArray(rom.begin(), rom.begin() + 4));
  EXPECT_THAT(tail, ElementsAreArray(rom.begin() + 4, rom.end()));
  // In between only card memory moves: on a factory card the control tables
  // stay where they are, so the synthesizer is told nothing.
  int writes = 0;
  for (auto step = exchange.begin() + 4;
       step != exchange.end() - (rom.size() - 4); ++step) {
    EXPECT_TRUE(*step == "ReadCardMemory" || *step == "WriteCardMemory" ||
                *step == "GetMemMapAddress")
        << *step;
    if (*step == "WriteCardMemory") ++writes;
  }
  EXPECT_GT(writes, 0);
  Json after = Show();
  EXPECT_NE(after["table"], before["table"]);
  EXPECT_NE(after["banks"], before["banks"]);
  EXPECT_EQ(after["driverMode"], 1);
  EXPECT_EQ(after["mpu"]["uart"], true);
  EXPECT_EQ(after["mpu"]["programs"], Json(std::vector<int>(16, 0)));
  EXPECT_TRUE(Released());
}

TEST_F(DownloadSequenceEndToEnd,
       AMissingConfigurationFileIsNamedAndEndsAsIfNoDriverWereThere) {
  std::filesystem::remove(registry_);
  ProcessResult run = Kestrun();
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.err, "kestrun: " + registry_ +
                         ": cannot open: No such file or directory\n");
  EXPECT_EQ(Trace(), Json::array());
}

// One line in the system log per run, sent where KESTRUN_LOG_SOCKET says:
// a load, the same bank again (exit 3), a failure; a missing driver key
// (which shows nothing) and --help write none.
TEST_F(DownloadSequenceEndToEnd, EachRunLeavesOneLineInTheSystemLog) {
  LogSocket log;
  ASSERT_TRUE(log.bound());
  std::map<std::string, std::string> environment = Environment();
  environment["KESTRUN_LOG_SOCKET"] = log.path();
  const std::string bank = folder_.File("logged.bnk");
  ASSERT_EQ(RunProcess({KESTRUN_BANK_BIN, "synth", "-o", bank}, {}).exitStatus,
            0);
  const std::string missing = folder_.File("missing.bnk");
  const struct {
    std::string configuration;
    int status;
    std::string line;  // "" for none
  } cases[] = {
      {Configuration(kCard, bank), 0,
       "card Korel40-0, bank " + bank + ": loaded"},
      {Configuration(kCard, bank), 3,
       "card Korel40-0, bank " + bank + ": already loaded"},
      {Configuration(kCard, missing), 1,
       "card Korel40-0, bank " + missing + ": failed: Error file " + missing +
           "  :  No such file or directory"},
      {Configuration("Korel40-9", "ROM"), 1,
       "card Korel40-9, bank ROM: failed: Unable to open the device"},
      {std::string(kRegistryHeader) + kZorvexKey + "\"Sound\"=\"ROM\"\n", 2,
       ""},
  };
  for (const auto& c : cases) {
    WriteConfiguration(c.configuration);
    const ProcessResult run = RunProcess({KESTRUN_BIN}, environment);
    EXPECT_EQ(run.exitStatus, c.status) << run.err;
    EXPECT_EQ(log.TakeLine(), c.line);
    EXPECT_EQ(log.Take(), "");  // one line, no more
  }
  RunProcess({KESTRUN_BIN, "--help"}, environment);
  EXPECT_EQ(log.Take(), "");
}

TEST_F(DownloadSequenceEndToEnd, TheCommandLineTakesOnlyHelpAndVersion) {
  ProcessResult help = RunProcess({KESTRUN_BIN, "--help"}, Environment());
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out.rfind("Usage: kestrun", 0), 0u);
  ProcessResult version = RunProcess({KESTRUN_BIN, "--version"}, Environment());
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out.rfind("kestrun ", 0), 0u);
  WriteConfiguration(Configuration(kCard, "ROM"));
  ProcessResult wrong = RunProcess({KESTRUN_BIN, "ROM"}, Environment());
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_EQ(wrong.err,
            "kestrun: unknown argument 'ROM'\nTry 'kestrun --help'.\n");
  EXPECT_EQ(Trace(), Json::array());  // the card was not touched
}

}  // namespace
}  // namespace kestrun
