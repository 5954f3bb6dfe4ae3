// End-to-end tests of a load that is cut short: the real kestrun against
// emulated cards made with the real kestrun-card, with the text window
// backend.
//
// - The fault matrix: one load of a few MB with two parameter pages runs
//   with each driver call failing in turn (every call up to the first upload
//   write, a sample of the upload, every call of the commit and after it).
//   Each run must end with its message and exit status, the driver in mode 1
//   and the card released, the card's tables as they were (or the bank
//   loaded, for a failure after the commit), and a clean second run must
//   load the bank or say that it is there.
// - Signals: a SIGTERM, SIGINT, SIGHUP or SIGQUIT during the commit waits
//   until the tables are all written, or all written back; outside it, one
//   ends the program at once. The commit is held at a known point by a
//   message box, which waits for Enter because standard input is a terminal
//   here.
// - SIGKILL at moments chosen from a fixed seed: the card image still opens,
//   its lock is released, and a fresh run loads or finds the bank loaded.
//   SIGKILL at each write of the commit (the write held with a hanging call
//   fault): the next kestrun or kestrun-card first writes the old tables
//   back from the commit journal, with its note, and the card then verifies.
// - A closed standard error (kestrun 2>&1 | true) with each commit write
//   failing: the tables are written back, and the next load succeeds.
// - Held signals take effect every time: a signal held during the commit
//   ends the program once the commit has ended, never with exit 0.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bank/bank_load_test_fixture.h"
#include "bank/commit_journal.h"
#include "bank/test_bank_builder.h"
#include "emulator/card_image.h"
#include "tests/card_tool_fixture.h"
#include "tests/e2e_process.h"
#include "tests/live_process.h"

namespace kestrun {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

constexpr char kCard[] = "Korel40-0";
constexpr char kIoctl[] = "kestrun: Ioctl failed with code 31\n";
constexpr char kUart[] = "kestrun: Unable to switch in UART mode\n";
constexpr char kAlreadyLoadedNote[] =
    "kestrun: note: a bank is already on the card, nothing was loaded; "
    "'kestrun-card unload Korel40-0' removes it\n";
// The factory card: the control area and the MIDI mapping table's place.
constexpr std::uint32_t kControlArea = 0x200000;
constexpr std::uint32_t kMidiAt = kControlArea + 232;
constexpr std::uint32_t kBanksAt = kControlArea + 192;
constexpr int kMidiReserveType = 0x0005;
// The recovery's note, up to the journal's path and ")\n".
constexpr char kMidCommitNote[] =
    "note: card Korel40-0 was left mid-commit by a load that ended during "
    "its table writes; its tables are written back as they were before that "
    "load (3 runs from ";
// The note when the load ended at its first table write, before it wrote:
// nothing is written back. Up to the journal's path and "
// is removed\n".
constexpr char kNothingWrittenNote[] =
    "note: card Korel40-0 was left by a load that ended before its first "
    "table write: nothing had been written, and its commit journal ";

// One driver call of a run, as the card's trace shows it.
struct Call {
  std::string name;
  bool ok = false;
  int port = -1;
  std::uint32_t address = 0;  // memory calls: page and offset
};

std::vector<Call> CallsOf(const Json& trace) {
  std::vector<Call> calls;
  for (const Json& j : trace) {
    Call call;
    call.name = j.at("call").get<std::string>();
    call.ok = j.at("ok").get<bool>();
    if (j.contains("port")) call.port = j.at("port").get<int>();
    if (j.contains("page")) {
      call.address = j.at("page").get<std::uint32_t>() << 16 |
                     j.at("offset").get<std::uint32_t>();
    }
    calls.push_back(call);
  }
  return calls;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// The card as the tests compare it: its tables and the words of its control
// area, MIDI mapping table and reserve.
struct CardTables {
  Json table;
  Json banks;
  std::uint32_t memMapAdd = 0;
  std::vector<std::uint16_t> words;
  std::uint32_t driverMode = 0;
};

// The scratch folder, the cards' folder and the configuration are the shared
// fixture's (tests/card_tool_fixture.h); the card is named as a device is.
class LoadInterruptionTest : public CardToolTest {
 protected:
  LoadInterruptionTest() { card_ = kCard; }

  ProcessResult CardTool(std::vector<std::string> args) {
    args.insert(args.begin(), KESTRUN_CARD_BIN);
    return RunProcess(args, Environment());
  }

  void FactoryCard() { Card({"init", kCard, "--force"}); }

  // A bank made by kestrun-bank synth.
  std::string Synth(const std::vector<std::string>& options) {
    return CardToolTest::Synth("synth.bnk", options);
  }

  std::string WriteBank(const fixtures::Bytes& bytes) {
    const std::string path = folder_.File("hand.bnk");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The configuration `make demo` writes, naming the card and the bank.
  void UseBank(const std::string& path) {
    bank_ = path;
    CardToolTest::UseBank(path);
  }

  LiveProcess StartKestrun() {
    return LiveProcess({KESTRUN_BIN}, Environment());
  }

  Json Show() { return Json::parse(Card({"show", kCard, "--json"})); }
  std::vector<Call> Calls() {
    return CallsOf(Json::parse(Card({"trace", kCard, "--json"})));
  }
  std::vector<std::uint16_t> Dump(std::uint32_t address, std::uint32_t count) {
    return Json::parse(Card({"dump", kCard, std::to_string(address),
                             std::to_string(count), "--json"}))
        .get<std::vector<std::uint16_t>>();
  }

  // The words of the control area, the MIDI mapping table and its reserve
  // on the factory card, once a load has put them there: up to the block
  // after the reserve, where the uploaded data begins.
  std::uint32_t LoadedTablesSpan() {
    const Json table = Show().at("table");
    for (std::size_t i = 0; i + 1 < table.size(); ++i) {
      if (table[i].at("type") == kMidiReserveType) {
        return table[i + 1].at("address").get<std::uint32_t>() - kControlArea;
      }
    }
    ADD_FAILURE() << "no MIDI reserve on the card";
    return 232;
  }

  CardTables Tables(std::uint32_t from, std::uint32_t count) {
    const Json show = Show();
    return {show.at("table"), show.at("banks"),
            show.at("memMapAdd").get<std::uint32_t>(), Dump(from, count),
            show.at("driverMode").get<std::uint32_t>()};
  }
  CardTables Tables() { return Tables(kControlArea, span_); }

  // Every table and word as `before`.
  static void ExpectTablesAsBefore(const CardTables& now,
                                   const CardTables& before) {
    EXPECT_EQ(now.memMapAdd, before.memMapAdd);
    EXPECT_EQ(now.table, before.table);
    EXPECT_EQ(now.banks, before.banks);
    EXPECT_TRUE(now.words == before.words) << "control area words differ";
  }

  // kestrun-card verify --bank: 0 when the card holds the bank consistently.
  ProcessResult Verify() {
    return CardTool({"verify", kCard, "--bank", bank_});
  }
  // kestrun-card verify: 0 when the card is consistent, with a bank or not.
  ProcessResult VerifyCard() { return CardTool({"verify", kCard}); }

  // The card's commit journal.
  std::string Journal() const { return devices_ + "/.journal/" + kCard; }

  static long MemoryWrites(const std::vector<Call>& calls) {
    return std::count_if(calls.begin(), calls.end(), [](const Call& c) {
      return c.name == "WriteCardMemory";
    });
  }

  // Starts `argv` with call `ordinal` of `call` hanging and waits until it
  // has reached that call; the fault is cleared once the process has ended.
  std::unique_ptr<LiveProcess> StartHeldAt(
      const std::string& call, long ordinal,
      const std::vector<std::string>& argv) {
    Card({"fault", kCard, "set", "call", call, "--from",
          std::to_string(ordinal), "--hang"});
    auto process = std::make_unique<LiveProcess>(argv, Environment());
    EXPECT_TRUE(process->started());
    CardFileError error;
    std::unique_ptr<const CardImage> view =
        CardImage::OpenReadOnly(ImagePath(), &error);
    EXPECT_NE(view, nullptr);
    if (view == nullptr) return process;
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!view->faults()[0].fired &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(view->faults()[0].fired) << process->error();
    return process;
  }

  // Runs kestrun with call `ordinal` of `call` hanging, waits until the load
  // has reached it, and kills it there; the fault is cleared afterwards.
  void KillAtCall(const std::string& call, long ordinal) {
    std::unique_ptr<LiveProcess> kestrun =
        StartHeldAt(call, ordinal, {KESTRUN_BIN});
    kestrun->Signal(SIGKILL);
    EXPECT_EQ(kestrun->Wait().exitStatus, 128 + SIGKILL);
    Card({"fault", kCard, "clear"});
  }

  std::uint32_t span_ = 232;  // words that Tables() compares
  std::string bank_;
};

// ---------------------------------------------------------------------------
// The fault matrix.

enum class Phase { kBeforeLoad, kPreparation, kUpload, kCommit, kAfterCommit };

// Where the calls of a reference run lie.
struct RunShape {
  std::vector<Call> calls;
  std::size_t preparation = 0;  // the first call of the load
  std::size_t firstUploadWrite = 0;
  std::size_t commit = 0;      // the first call of the commit
  std::size_t banksWrite = 0;  // the commit's last table write

  Phase PhaseOf(std::size_t i) const {
    if (i < preparation) return Phase::kBeforeLoad;
    if (i < preparation + 4) return Phase::kPreparation;
    if (i < commit) return Phase::kUpload;
    if (i <= banksWrite) return Phase::kCommit;
    return Phase::kAfterCommit;
  }
  // The ordinal of call i among the calls of its kind, from 1.
  int Ordinal(std::size_t i) const {
    int n = 0;
    for (std::size_t k = 0; k <= i; ++k) n += calls[k].name == calls[i].name;
    return n;
  }
};

RunShape ShapeOf(std::vector<Call> calls) {
  RunShape shape;
  shape.calls = std::move(calls);
  const std::vector<Call>& c = shape.calls;
  std::size_t midiWrite = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i].name == "GetMemMapAddress" && shape.preparation == 0) {
      shape.preparation = i;
    }
    if (c[i].name != "WriteCardMemory") continue;
    if (shape.firstUploadWrite == 0) shape.firstUploadWrite = i;
    if (c[i].address == kMidiAt) midiWrite = i;
    if (c[i].address == kBanksAt) shape.banksWrite = i;
  }
  for (std::size_t i = midiWrite; i-- > 0;) {
    if (c[i].name == "WriteCardMemory") {
      shape.commit = i + 1;
      break;
    }
  }
  return shape;
}

// The messages of a failed call at offset `k` of the commit, on the factory
// card: its address query, the reads of the words under the three tables,
// then each table write's address query, memory size read and write.
std::string CommitMessage(std::size_t k) {
  const std::string reading =
      "kestrun: Error in reading card memory at "
      "address %s before writing the tables\n";
  const auto read = [&](std::uint32_t at) {
    std::string text = reading;
    text.replace(text.find("%s"), 2, Hex(at));
    return kIoctl + text;
  };
  const std::string writes[3] = {
      "kestrun: Error in loading MidiMapping in card at address " +
          Hex(kMidiAt) + "\n",
      "kestrun: Error in loading MemoryMapping in card at address " +
          Hex(kControlArea) + "\n",
      "kestrun: Error in loading sound bank def in card at address " +
          Hex(kBanksAt) + "\n"};
  switch (k) {
    case 0:
      return "kestrun: Error in API GetMemMapAddress\n";
    case 1:
      return read(kMidiAt);
    case 2:
      return read(kControlArea);
    case 3:
      return read(kBanksAt);
    default: {
      const std::size_t write = (k - 4) / 3;
      const bool addressQuery = (k - 4) % 3 == 0;  // reported by the write
      return (addressQuery ? std::string() : std::string(kIoctl)) +
             writes[std::min<std::size_t>(write, 2)];
    }
  }
}

// Whether `err` holds nothing but these lines, in any number.
bool OnlyLines(const std::string& err,
               const std::vector<std::string>& allowed) {
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    if (std::find(allowed.begin(), allowed.end(), line + "\n") ==
        allowed.end()) {
      return false;
    }
  }
  return true;
}

TEST_F(LoadInterruptionTest,
       EveryFailingDriverCallLeavesACardThatLoadsCleanly) {
  const std::string bank =
      Synth({"--samples", "3M", "--params", "0x30000", "--seed", "11"});
  UseBank(bank);
  FactoryCard();
  {
    ProcessResult reference = Kestrun();
    ASSERT_EQ(reference.exitStatus, 0) << reference.err;
  }
  span_ = LoadedTablesSpan();
  const RunShape shape = ShapeOf(Calls());
  FactoryCard();
  const CardTables before = Tables();
  ASSERT_GT(shape.preparation, 0u);
  ASSERT_GT(shape.commit, shape.firstUploadWrite);
  ASSERT_EQ(shape.banksWrite, shape.commit + 12);
  ASSERT_EQ(shape.calls.back().name, "SetDriverMode");

  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i <= shape.firstUploadWrite; ++i) chosen.push_back(i);
  constexpr std::size_t kUploadSample = 12;
  const std::size_t span = shape.commit - shape.firstUploadWrite;
  for (std::size_t s = 1; s <= kUploadSample; ++s) {
    chosen.push_back(shape.firstUploadWrite + s * span / (kUploadSample + 1));
  }
  // Every call from the end of the upload on, but of the long run of status
  // reads of a receive that finds nothing (after the final reset) only its
  // first and last few: they fail alike.
  for (std::size_t i = shape.commit - 3; i < shape.calls.size(); ++i) {
    std::size_t runStart = i, runEnd = i;
    while (runStart > 0 && shape.calls[runStart - 1].name == "ReadPortByte" &&
           shape.calls[runStart - 1].port == 1) {
      --runStart;
    }
    while (runEnd + 1 < shape.calls.size() &&
           shape.calls[runEnd + 1].name == "ReadPortByte" &&
           shape.calls[runEnd + 1].port == 1) {
      ++runEnd;
    }
    if (runEnd - runStart > 16 && i - runStart >= 3 && runEnd - i >= 3) {
      continue;
    }
    chosen.push_back(i);
  }
#if KESTRUN_FAULT_MATRIX_SAMPLE
  // Under the sanitizers every run is slow: every commit call, and every
  // fourth of the others.
  std::vector<std::size_t> sample;
  for (std::size_t n = 0; n < chosen.size(); ++n) {
    if (shape.PhaseOf(chosen[n]) == Phase::kCommit || n % 4 == 0) {
      sample.push_back(chosen[n]);
    }
  }
  chosen = sample;
#endif

  for (std::size_t i : chosen) {
    const Call& call = shape.calls[i];
    const Phase phase = shape.PhaseOf(i);
    SCOPED_TRACE("call " + std::to_string(i) + ": " + call.name + " #" +
                 std::to_string(shape.Ordinal(i)) + ", phase " +
                 std::to_string(static_cast<int>(phase)));
    FactoryCard();
    Card({"fault", kCard, "set", "call", call.name, "--from",
          std::to_string(shape.Ordinal(i)), "--once"});

    const ProcessResult run = Kestrun();
    // The faulted call is the one failed call of the run.
    const std::vector<Call> calls = Calls();
    ASSERT_GT(calls.size(), i);
    EXPECT_FALSE(calls[i].ok);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const Call& c) { return !c.ok; }),
              1);

    bool loaded = false;
    switch (phase) {
      case Phase::kBeforeLoad:
      case Phase::kAfterCommit: {
        // Only a failed UART command ends the download; the other calls'
        // messages are shown and it goes on. The data port's read is quiet.
        EXPECT_TRUE(OnlyLines(run.err, {kIoctl, kUart})) << run.err;
        const bool quiet = call.name == "ReadPortByte" && call.port == 0;
        EXPECT_EQ(run.err.rfind(kIoctl, 0) == 0, !quiet) << run.err;
        const bool uartFailed = run.err.find(kUart) != std::string::npos;
        EXPECT_EQ(run.exitStatus, uartFailed ? 1 : 0) << run.err;
        loaded = phase == Phase::kAfterCommit || !uartFailed;
        break;
      }
      case Phase::kPreparation: {
        const std::string messages[4] = {
            "kestrun: Error in API GetMemMapAddress\n",
            std::string(kIoctl) +
                "kestrun: Can't UpLoad Memory Block Definition\n",
            std::string(kIoctl) +
                "kestrun: Can't UpLoad Sound Bank Definition\n",
            "kestrun: Error in searching MemMapAdd in Memory Mapping\n"};
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, messages[i - shape.preparation]);
        break;
      }
      case Phase::kUpload: {
        // The piece whose write this call was part of.
        std::size_t write = i;
        while (shape.calls[write].name != "WriteCardMemory") ++write;
        const bool reported = call.name != "GetMemMapAddress";
        EXPECT_EQ(run.exitStatus, 1);
        // The message, then one note naming the driver call that failed: the
        // write itself, or the memory size read that comes before it.
        const std::string note =
            call.name == "WriteCardMemory"
                ? "kestrun: note: the driver call WriteCardMemory of 4096 "
                  "words at " +
                      Hex(shape.calls[write].address) +
                      " failed: error 31 (the device does not work)\n"
                : "kestrun: note: reading the card's memory size before "
                  "WriteCardMemory failed (GetMemMapAddress or "
                  "ReadCardMemory): error 31 (the device does not work)\n";
        EXPECT_EQ(run.err, (reported ? std::string(kIoctl) : std::string()) +
                               "kestrun: Error in loading bloc in card at "
                               "address " +
                               Hex(shape.calls[write].address) + "\n" + note);
        break;
      }
      case Phase::kCommit:
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, CommitMessage(i - shape.commit));
        break;
    }

    // The driver is back in mode 1, and the card free: clearing the fault
    // takes its lock. A card without the bank is as it was; one with the
    // bank is checked after the second run.
    const bool lastModeCall = i + 1 == shape.calls.size();  // it failed
    const CardTables after = Tables();
    EXPECT_EQ(after.driverMode, lastModeCall ? 0u : 1u);
    Card({"fault", kCard, "clear"});
    if (!loaded) ExpectTablesAsBefore(after, before);

    const ProcessResult again = Kestrun();
    if (loaded) {
      EXPECT_EQ(again.exitStatus, 3);
      EXPECT_EQ(again.err, kAlreadyLoadedNote);
    } else {
      EXPECT_EQ(again.exitStatus, 0);
      EXPECT_EQ(again.err, "");
    }
    const ProcessResult verified = Verify();
    EXPECT_EQ(verified.exitStatus, 0) << verified.out;
  }
}

// A card whose MIDI mapping table has no room after its control area (a
// block of another kind follows it): a load moves the whole control area to
// 0x50000 and then tells the card.
Json MovingLayout() {
  constexpr int kRom = 0x0002, kControl = 0x0003, kFree = 0x0001;
  return {{"memorySize", 0x100000},
          {"memMapAdd", 0x40000},
          {"driverMode", 1},
          {"table",
           {{{"type", 0}, {"address", 0x100000}},
            {{"type", kRom}, {"address", 0}},
            {{"type", kControl}, {"address", 0x40000}},
            {{"type", 0x0E00}, {"address", 0x400E8}},
            {{"type", kFree}, {"address", 0x50000}},
            {{"type", 0xFFFF}, {"address", 0x100000}}}}};
}

// The commit's failures where writing back is more than one table: after a
// move (the card was not told, so the new place is written back), and with
// a card that refuses the writing back as well.
TEST_F(LoadInterruptionTest, AFailedCommitWritesBackWhatItOverwrote) {
  const Json moving = MovingLayout();
  UseBank(
      WriteBank(fixtures::BuildBank(fixtures::BankChunks()).builder.bytes()));

  // After a move: the notice's command byte fails (the card's third port
  // write). The old control area was never written; the new place is
  // written back, and the card still names the old one.
  InitTable(moving);
  const CardTables beforeMove = Tables(0x50000, 232 + 406 + 512);
  const std::vector<std::uint16_t> oldPlace = Dump(0x40000, 232);
  Card({"fault", kCard, "set", "call", "WritePortByte", "--from", "3"});
  ProcessResult run = Kestrun();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, std::string(kIoctl) +
                         "kestrun: Error in notifying the card about a Memory "
                         "Map Address change\n");
  ExpectTablesAsBefore(Tables(0x50000, 232 + 406 + 512), beforeMove);
  EXPECT_EQ(Dump(0x40000, 232), oldPlace);
  Card({"fault", kCard, "clear"});
  EXPECT_EQ(Kestrun().exitStatus, 0);
  EXPECT_EQ(Show()["memMapAdd"], 0x50000);

  // Every write fails from the slot record's on: the table and the MIDI
  // mapping table cannot be written back either. One more line says so, and
  // the card is left as the failed writes left it.
  FactoryCard();
  ASSERT_EQ(Kestrun().exitStatus, 0);
  std::vector<Call> reference = Calls();
  const long writes =
      std::count_if(reference.begin(), reference.end(),
                    [](const Call& c) { return c.name == "WriteCardMemory"; });
  FactoryCard();
  Card({"fault", kCard, "set", "call", "WriteCardMemory", "--from",
        std::to_string(writes)});
  run = Kestrun();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err,
            std::string(kIoctl) +
                "kestrun: Error in loading sound bank def in card at address "
                "2000c0\n" +
                kIoctl + kIoctl +
                "kestrun: Unable to restore the card's tables after a failed "
                "write: card memory at address 200000 could not be written "
                "back\n");
  const ProcessResult findings = Verify();
  EXPECT_EQ(findings.exitStatus, 1) << findings.out;
}

// ---------------------------------------------------------------------------
// Signals.

TEST_F(LoadInterruptionTest, ASignalDuringTheCommitWaitsForTheTables) {
  struct Case {
    int signal;
    const char* name;
  };
  const Case cases[] = {
      {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"},
      {SIGQUIT, "SIGQUIT"}};
  const std::string bank = Synth({"--samples", "1M", "--seed", "3"});
  UseBank(bank);
  FactoryCard();
  ASSERT_EQ(Kestrun().exitStatus, 0);
  span_ = LoadedTablesSpan();
  const std::vector<Call> reference = Calls();
  const long writes =
      std::count_if(reference.begin(), reference.end(),
                    [](const Call& c) { return c.name == "WriteCardMemory"; });

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The slot record's write fails once: the tables are written back, and
    // the message boxes of the failed write wait, still inside the hold.
    FactoryCard();
    const CardTables before = Tables();
    Card({"fault", kCard, "set", "call", "WriteCardMemory", "--from",
          std::to_string(writes), "--once"});
    LiveProcess kestrun = StartKestrun();
    ASSERT_TRUE(kestrun.started());
    ASSERT_TRUE(kestrun.WaitForError(kIoctl)) << kestrun.error();
    kestrun.Signal(c.signal);
    ASSERT_TRUE(kestrun.WaitForError(
        std::string("kestrun: note: ") + c.name +
        " received; ending once the card's tables are written\n"))
        << kestrun.error();
    kestrun.PressEnter();
    ASSERT_TRUE(kestrun.WaitForError("sound bank def")) << kestrun.error();
    kestrun.PressEnter();
    const ProcessResult run = kestrun.Wait();
    EXPECT_EQ(run.exitStatus, 128 + c.signal) << run.err;
    // The tables were written back before the signal took effect.
    ExpectTablesAsBefore(Tables(), before);
    Card({"fault", kCard, "clear"});
    EXPECT_EQ(Kestrun().exitStatus, 0);
    EXPECT_EQ(Verify().exitStatus, 0);
  }

  // A signal while the commit waits before its first write (a bank whose
  // MIDI mapping table comes out two words short shows "Midi mapping size
  // not fit" there): the commit finishes, the bank is loaded, and then the
  // signal ends the program.
  fixtures::BankChunks warns;
  warns.imap = fixtures::ImapBody({{5, 0, 0, 0x10}, {200, 0, 0, 0x20}}, {});
  UseBank(WriteBank(fixtures::BuildBank(warns).builder.bytes()));
  FactoryCard();
  LiveProcess kestrun = StartKestrun();
  ASSERT_TRUE(kestrun.started());
  ASSERT_TRUE(kestrun.WaitForError("kestrun: Midi mapping size not fit\n"));
  kestrun.Signal(SIGTERM);
  ASSERT_TRUE(kestrun.WaitForError("kestrun: note: SIGTERM received"));
  kestrun.PressEnter();
  const ProcessResult run = kestrun.Wait();
  EXPECT_EQ(run.exitStatus, 128 + SIGTERM) << run.err;
  const Json show = Show();
  EXPECT_EQ(show["banks"][0]["priority"], 10);
  EXPECT_EQ(show["table"][3]["type"], 0x0004);  // the MIDI mapping table's
  EXPECT_EQ(Dump(kMidiAt, 1)[0], 406);          // entry and its length
}

TEST_F(LoadInterruptionTest, ASignalOutsideTheCommitEndsTheProgramAtOnce) {
  // The preparation's message box waits; a SIGTERM then ends kestrun
  // without Enter, with the card as it was.
  UseBank(Synth({"--samples", "1M", "--seed", "3"}));
  FactoryCard();
  const CardTables before = Tables();
  Card({"fault", kCard, "set", "memmap"});
  LiveProcess kestrun = StartKestrun();
  ASSERT_TRUE(kestrun.started());
  ASSERT_TRUE(kestrun.WaitForError("kestrun: Error in API GetMemMapAddress\n"));
  kestrun.Signal(SIGTERM);
  const ProcessResult run = kestrun.Wait(std::chrono::seconds(20));
  EXPECT_EQ(run.exitStatus, 128 + SIGTERM);
  EXPECT_EQ(run.err.find("note:"), std::string::npos) << run.err;
  ExpectTablesAsBefore(Tables(), before);
}

// ---------------------------------------------------------------------------
// SIGKILL.

TEST_F(LoadInterruptionTest, AKilledLoadLeavesACardThatOpensAndLoads) {
  const std::string bank =
      Synth({"--samples", "3M", "--params", "0x30000", "--seed", "7"});
  UseBank(bank);
  FactoryCard();
  ASSERT_EQ(Kestrun().exitStatus, 0);
  const RunShape shape = ShapeOf(Calls());
  const std::string image = ImagePath();

  // Moments: after at least k driver calls, k drawn from a fixed seed over
  // the whole run. The kill lands at k or a little after.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> moment(1, shape.calls.size());
  for (int run = 0; run < 6; ++run) {
    const std::size_t k = moment(random);
    SCOPED_TRACE("killed after call " + std::to_string(k));
    FactoryCard();
    LiveProcess kestrun = StartKestrun();
    ASSERT_TRUE(kestrun.started());
    CardFileError error;
    std::unique_ptr<const CardImage> view =
        CardImage::OpenReadOnly(image, &error);
    ASSERT_NE(view, nullptr);
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::seconds(30);
    while (view->traceCount() < k && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    kestrun.Signal(SIGKILL);
    const ProcessResult killed = kestrun.Wait();
    const std::uint64_t reached = view->traceCount();
    view.reset();
    // The run may have ended by itself just before the kill.
    EXPECT_TRUE(killed.exitStatus == 128 + SIGKILL || killed.exitStatus == 0)
        << killed.exitStatus;

    // The image opens and its lock is free: a locking command works. A kill
    // inside the commit left its journal, and verify first writes the old
    // tables back from it.
    Card({"fault", kCard, "clear"});
    const ProcessResult found = VerifyCard();
    EXPECT_EQ(found.exitStatus, 0)
        << "reached call " << reached << ": " << found.out << found.err;
    if (found.err.find(kMidCommitNote) != std::string::npos) {
      EXPECT_GE(reached, shape.commit);
      EXPECT_LE(reached, shape.banksWrite + 1);
    }
    const ProcessResult fresh = Kestrun();
    EXPECT_TRUE(fresh.exitStatus == 0 || fresh.exitStatus == 3)
        << fresh.exitStatus << " " << fresh.err;
    const ProcessResult verified = Verify();
    EXPECT_EQ(verified.exitStatus, 0) << verified.out;
  }
}

// A failed write's message box comes after the write-back: a kill while it
// waits finds the card's tables as they were, whichever write failed.
TEST_F(LoadInterruptionTest, AKillDuringAFailedWritesMessageFindsTheTablesBack) {
  const std::string bank = Synth({"--samples", "1M", "--seed", "3"});
  UseBank(bank);
  FactoryCard();
  ASSERT_EQ(Kestrun().exitStatus, 0);
  const long writes = MemoryWrites(Calls());

  struct Case {
    const char* name;
    long failingWrite;  // among the run's memory writes
  };
  const Case cases[] = {{"TableWriteFails", writes - 1},
                        {"SlotRecordWriteFails", writes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FactoryCard();
    const CardTables before = Tables();
    Card({"fault", kCard, "set", "call", "WriteCardMemory", "--from",
          std::to_string(c.failingWrite), "--once"});
    LiveProcess kestrun = StartKestrun();
    ASSERT_TRUE(kestrun.started());
    ASSERT_TRUE(kestrun.WaitForError(kIoctl)) << kestrun.error();
    kestrun.Signal(SIGKILL);
    EXPECT_EQ(kestrun.Wait().exitStatus, 128 + SIGKILL);
    Card({"fault", kCard, "clear"});

    const ProcessResult verified = VerifyCard();
    EXPECT_EQ(verified.exitStatus, 0) << verified.out;
    EXPECT_EQ(verified.err, "");  // the journal was gone before the message
    ExpectTablesAsBefore(Tables(), before);
    const ProcessResult fresh = Kestrun();
    EXPECT_EQ(fresh.exitStatus, 0) << fresh.err;
    EXPECT_EQ(Verify().exitStatus, 0);
  }
}

// SIGKILL on each of the commit's three table writes, the write held by a
// hanging call fault: the journal kept before the first write lets the next
// program that opens the card, kestrun or kestrun-card, write the old tables
// back first and say so in one note (a kill at the first write, which never
// reached the card, finds nothing to write back, and says that); the card
// then verifies and loads.
TEST_F(LoadInterruptionTest, AKillAtEachCommitWriteIsUndoneByTheNextProgram) {
  const std::string bank = Synth({"--samples", "1M", "--seed", "3"});
  UseBank(bank);
  FactoryCard();
  ASSERT_EQ(Kestrun().exitStatus, 0);
  const long writes = MemoryWrites(Calls());

  // The next program: kestrun, or verify on the card's image or through
  // its driver.
  enum class Next { kKestrun, kVerify, kVerifyDevice };
  struct Case {
    const char* name;
    long write;  // among the run's memory writes
    Next next;
    const char* note;  // up to the journal's path
    const char* noteEnd;
  };
  const Case cases[] = {
      {"MidiMappingWrite, then kestrun", writes - 2, Next::kKestrun,
       kNothingWrittenNote, " is removed\n"},
      {"MidiMappingWrite, then verify", writes - 2, Next::kVerify,
       kNothingWrittenNote, " is removed\n"},
      {"TableWrite, then kestrun", writes - 1, Next::kKestrun, kMidCommitNote,
       ")\n"},
      {"TableWrite, then verify", writes - 1, Next::kVerify, kMidCommitNote,
       ")\n"},
      {"TableWrite, then verify through the driver", writes - 1,
       Next::kVerifyDevice, kMidCommitNote, ")\n"},
      {"SlotRecordWrite, then kestrun", writes, Next::kKestrun, kMidCommitNote,
       ")\n"},
      {"SlotRecordWrite, then verify", writes, Next::kVerify, kMidCommitNote,
       ")\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FactoryCard();
    const CardTables before = Tables();
    KillAtCall("WriteCardMemory", c.write);
    ASSERT_TRUE(std::filesystem::exists(Journal()));
    if (c.next != Next::kKestrun) {
      const ProcessResult verified =
          c.next == Next::kVerify
              ? VerifyCard()
              : CardTool({"verify", std::string("\\\\.\\") + kCard});
      EXPECT_EQ(verified.exitStatus, 0) << verified.out;
      EXPECT_EQ(verified.err.rfind(std::string("kestrun-card: ") + c.note +
                                       Journal() + c.noteEnd,
                                   0),
                0u)
          << verified.err;
      ExpectTablesAsBefore(Tables(), before);
      const ProcessResult fresh = Kestrun();
      EXPECT_EQ(fresh.exitStatus, 0) << fresh.err;
      EXPECT_EQ(fresh.err, "");
    } else {
      const ProcessResult fresh = Kestrun();
      EXPECT_EQ(fresh.exitStatus, 0) << fresh.err;
      EXPECT_EQ(fresh.err,
                std::string("kestrun: ") + c.note + Journal() + c.noteEnd);
    }
    EXPECT_FALSE(std::filesystem::exists(Journal()));
    const ProcessResult verified = Verify();
    EXPECT_EQ(verified.exitStatus, 0) << verified.out;
  }
}

// Whether `signal`, sent to `process`, is held: its note is on standard
// error (a program that watches for it), or it is still pending (one that
// only blocks it while it writes the card's tables).
bool SignalHeld(LiveProcess& process, int signal) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    if (process.WaitForError(" received; ending once the card's tables are "
                             "written\n",
                             std::chrono::milliseconds(20))) {
      return true;
    }
    std::ifstream status("/proc/" + std::to_string(process.pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) {
        continue;
      }
      const unsigned long long pending =
          std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
      if (pending & (1ull << (signal - 1))) return true;
    }
  }
  return false;
}

// An unload is a commit too. `kestrun-card unload` through the card's
// driver (with --force or not) and the unload of `kestrun-bank use --now`,
// held at each of their two writes (the slot records, then the memory
// mapping table) and sent SIGKILL, SIGTERM or SIGHUP: a termination request
// waits (the program is then killed where it hangs), and the card is never
// left half written. The next program, kestrun-card or kestrun, finds the
// unload's journal: nothing had been written at the first write, the slots
// are written back at the second; the card holds its bank as before, and an
// unload then goes through.
TEST_F(LoadInterruptionTest, AnUnloadStoppedAtEachWriteIsUndoneByTheNextProgram) {
  UseBank(Synth({"--samples", "1M", "--seed", "3"}));
  const std::string other = CardToolTest::Synth("other.bnk",
                                                {"--samples", "1M", "--seed",
                                                 "5"});
  const std::string device = std::string("\\\\.\\") + kCard;
  const std::vector<std::string> unload = {KESTRUN_CARD_BIN, "unload", device};
  const std::vector<std::string> force = {KESTRUN_CARD_BIN, "unload", device,
                                          "--force"};
  const std::vector<std::string> useNow = {KESTRUN_BANK_BIN, "use", other,
                                           "--now"};
  const std::string nothingWritten =
      "note: card Korel40-0 was left by an unload that ended before its "
      "first table write: nothing had been written, and its commit journal " +
      Journal() + " is removed\n";
  const std::string writtenBack =
      "note: card Korel40-0 was left mid-commit by an unload that ended "
      "during its table writes; its tables are written back as they were "
      "before that unload (2 runs from " +
      Journal() + ")\n";
  enum class Next { kVerify, kKestrun };
  struct Case {
    const char* name;
    const std::vector<std::string>* argv;
    long write;  // 1: the slot records, 2: the memory mapping table
    Next next;
  };
  const Case programs[] = {
      {"unload, slots", &unload, 1, Next::kVerify},
      {"unload, table", &unload, 2, Next::kKestrun},
      {"unload --force, slots", &force, 1, Next::kKestrun},
      {"unload --force, table", &force, 2, Next::kVerify},
      {"use --now, slots", &useNow, 1, Next::kVerify},
      {"use --now, table", &useNow, 2, Next::kKestrun}};
  const std::pair<int, const char*> signals[] = {
      {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const Case& c : programs) {
    for (const auto& [signal, signalName] : signals) {
      SCOPED_TRACE(std::string(c.name) + ", " + signalName);
      UseBank(bank_);
      FactoryCard();
      ASSERT_EQ(Kestrun().exitStatus, 0);
      const CardTables before = Tables();
      std::unique_ptr<LiveProcess> held =
          StartHeldAt("WriteCardMemory", c.write, *c.argv);
      ASSERT_TRUE(std::filesystem::exists(Journal())) << held->error();
      if (signal != SIGKILL) {
        held->Signal(signal);
        EXPECT_TRUE(SignalHeld(*held, signal)) << held->error();
      }
      held->Signal(SIGKILL);
      EXPECT_EQ(held->Wait().exitStatus, 128 + SIGKILL) << held->error();
      Card({"fault", kCard, "clear"});

      const std::string& note = c.write == 1 ? nothingWritten : writtenBack;
      if (c.next == Next::kVerify) {
        const ProcessResult verified = VerifyCard();
        EXPECT_EQ(verified.exitStatus, 0) << verified.out;
        EXPECT_EQ(verified.err, "kestrun-card: " + note);
      } else {
        const ProcessResult fresh = Kestrun();
        EXPECT_EQ(fresh.exitStatus, 3) << fresh.err;
        EXPECT_EQ(fresh.err, "kestrun: " + note + kAlreadyLoadedNote);
      }
      EXPECT_FALSE(std::filesystem::exists(Journal()));
      ExpectTablesAsBefore(Tables(), before);
      EXPECT_EQ(Verify().exitStatus, 0);
      // Mended, the card unloads as any card does.
      const ProcessResult unloaded = CardTool({"unload", kCard});
      EXPECT_EQ(unloaded.exitStatus, 0) << unloaded.err;
      EXPECT_EQ(VerifyCard().exitStatus, 0);
    }
  }
}

// A recovery killed at each of its own writes leaves the journal, and the
// next program finishes the write-back: the load killed at its slot
// record's write left two runs to write back (the memory mapping table,
// then the MIDI mapping table), and kestrun, recovering, is killed at each.
TEST_F(LoadInterruptionTest, ARecoveryKilledAtEachOfItsWritesIsFinishedByTheNext) {
  UseBank(Synth({"--samples", "1M", "--seed", "3"}));
  FactoryCard();
  ASSERT_EQ(Kestrun().exitStatus, 0);
  const long writes = MemoryWrites(Calls());
  for (long write : {1L, 2L}) {
    SCOPED_TRACE("the recovery's write " + std::to_string(write));
    FactoryCard();
    const CardTables before = Tables();
    KillAtCall("WriteCardMemory", writes);
    ASSERT_TRUE(std::filesystem::exists(Journal()));
    KillAtCall("WriteCardMemory", write);  // kestrun, recovering
    ASSERT_TRUE(std::filesystem::exists(Journal()));
    const ProcessResult verified = VerifyCard();
    EXPECT_EQ(verified.exitStatus, 0) << verified.out;
    EXPECT_EQ(verified.err.rfind(std::string("kestrun-card: ") +
                                     kMidCommitNote + Journal() + ")\n",
                                 0),
              0u)
        << verified.err;
    EXPECT_FALSE(std::filesystem::exists(Journal()));
    ExpectTablesAsBefore(Tables(), before);
    const ProcessResult fresh = Kestrun();
    EXPECT_EQ(fresh.exitStatus, 0) << fresh.err;
    EXPECT_EQ(fresh.err, "");
    EXPECT_EQ(Verify().exitStatus, 0);
  }
}

// A kill at the notice of a moved control area (its command byte, the card's
// third port write, held): the tables at the new place are written, but the
// card still names the old one. The next program writes the new place back.
TEST_F(LoadInterruptionTest, AKillAtTheNoticeOfAMoveIsUndone) {
  UseBank(
      WriteBank(fixtures::BuildBank(fixtures::BankChunks()).builder.bytes()));
  InitTable(MovingLayout());
  const CardTables before = Tables(0x50000, 232 + 406 + 512);
  const std::vector<std::uint16_t> oldPlace = Dump(0x40000, 232);
  KillAtCall("WritePortByte", 3);
  const ProcessResult verified = VerifyCard();
  EXPECT_EQ(verified.exitStatus, 0) << verified.out;
  EXPECT_EQ(verified.err, std::string("kestrun-card: ") + kMidCommitNote +
                              Journal() + ")\n");
  ExpectTablesAsBefore(Tables(0x50000, 232 + 406 + 512), before);
  EXPECT_EQ(Dump(0x40000, 232), oldPlace);
  const ProcessResult fresh = Kestrun();
  EXPECT_EQ(fresh.exitStatus, 0) << fresh.err;
  EXPECT_EQ(fresh.err, "");
  EXPECT_EQ(Show()["memMapAdd"], 0x50000);
  EXPECT_EQ(Verify().exitStatus, 0);
}

// A trusted journal that names runs no commit writes (a table beside the
// control area, a control area in the ROM sound set) is ignored with a
// note by the next program: not a word of it reaches the card, and it is
// left where it is.
TEST_F(LoadInterruptionTest, AJournalNamingRunsNoCommitWritesIsRefused) {
  UseBank(Synth({"--samples", "1M", "--seed", "3"}));
  FactoryCard();
  ASSERT_EQ(Kestrun().exitStatus, 0);  // makes the journal folder
  struct Case {
    const char* name;
    CardAddress mapAfter;
    CardAddress at;
    const char* says;
    bool kestrunNext;
  };
  const Case cases[] = {
      {"beside the control area", kControlArea, 0x300000,
       "its run of 192 words at 300000 is not a table of the control area it "
       "names",
       false},
      {"in ROM", 0x1000, 0x1000, "its run of 192 words at 1000 lies in ROM",
       true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CardTables before = Tables();
    const std::vector<std::uint16_t> target = Dump(c.at, 192);
    CommitJournalRecord record;
    record.card = kCard;
    record.mapBefore = kControlArea;
    record.mapAfter = c.mapAfter;
    TableRun run{c.at, target, target};
    for (std::uint16_t& word : run.newWords) word ^= 0x5A5A;
    record.runs = {run};
    std::string reason;
    ASSERT_TRUE(WriteCommitJournal(devices_ + "/.journal", kCard,
                                   EncodeCommitJournal(record), &reason))
        << reason;
    const std::string note = std::string("note: the commit journal ") +
                             Journal() + " is ignored: " + c.says +
                             "; a commit writes only the tables of its "
                             "control area, and no word of this journal is "
                             "written to the card\n";
    if (c.kestrunNext) {
      const ProcessResult fresh = Kestrun();
      EXPECT_EQ(fresh.exitStatus, 3);
      EXPECT_EQ(fresh.err, "kestrun: " + note + kAlreadyLoadedNote);
    } else {
      const ProcessResult verified = VerifyCard();
      EXPECT_EQ(verified.exitStatus, 0) << verified.out;
      EXPECT_EQ(verified.err, "kestrun-card: " + note);
    }
    EXPECT_TRUE(Dump(c.at, 192) == target);
    ExpectTablesAsBefore(Tables(), before);
    EXPECT_TRUE(std::filesystem::exists(Journal()));
    std::filesystem::remove(Journal());
  }
}

// A journal in a folder other users can write into is not used: no word of
// it reaches the card. The card, killed on its slot record's write, is then
// half written, and the exit-3 note names the way out that works on it.
TEST_F(LoadInterruptionTest, AJournalOthersCouldHavePlantedIsIgnored) {
  UseBank(Synth({"--samples", "1M", "--seed", "3"}));
  FactoryCard();
  ASSERT_EQ(Kestrun().exitStatus, 0);
  const long writes = MemoryWrites(Calls());
  FactoryCard();
  KillAtCall("WriteCardMemory", writes);
  const std::string folder = devices_ + "/.journal";
  std::filesystem::permissions(folder, std::filesystem::perms::all);

  const ProcessResult run = Kestrun();
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_EQ(run.err,
            "kestrun: note: the commit journal " + Journal() +
                " is ignored: other users can write into its folder " +
                folder +
                "; a journal is trusted only where no one but those who may "
                "write the card can have written it\n"
                "kestrun: note: a bank is already on the card, nothing was "
                "loaded; its tables do not hold together (no slot holds it): "
                "'kestrun-card unload --force Korel40-0' removes it\n");
  EXPECT_TRUE(std::filesystem::exists(Journal()));
  const ProcessResult findings = CardTool({"verify", kCard});
  EXPECT_EQ(findings.exitStatus, 1) << findings.out;
  EXPECT_THAT(findings.err, HasSubstr("is ignored"));

  // Made safe again, the same journal mends the card.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  const ProcessResult mended = VerifyCard();
  EXPECT_EQ(mended.exitStatus, 0) << mended.out;
  EXPECT_THAT(mended.err, HasSubstr(kMidCommitNote));
  EXPECT_EQ(Kestrun().exitStatus, 0);
}

// A journal folder that cannot be written does not stop the load; the note
// says what a crash in the table writes would then need.
TEST_F(LoadInterruptionTest, AJournalFolderThatCannotBeWrittenDoesNotStopTheLoad) {
  UseBank(Synth({"--samples", "1M", "--seed", "3"}));
  FactoryCard();
  const std::string folder = devices_ + "/.journal";
  std::ofstream(folder) << "not a folder";
  const ProcessResult run = Kestrun();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "kestrun: note: no commit journal can be kept in " +
                         folder + " (" + folder +
                         " is not a folder); should this load end during its "
                         "table writes, only 'kestrun-card unload --force "
                         "Korel40-0' would mend the card\n");
  EXPECT_EQ(Verify().exitStatus, 0);
}

// With standard error a closed pipe, a failed commit write still has its
// words written back: no message (none can be written) ends the program.
TEST_F(LoadInterruptionTest, AClosedStandardErrorDoesNotStopTheWriteBack) {
  UseBank(Synth({"--samples", "1M", "--seed", "3"}));
  FactoryCard();
  ASSERT_EQ(Kestrun().exitStatus, 0);
  const long writes = MemoryWrites(Calls());
  const std::string status = folder_.File("status");
  for (long write : {writes - 2, writes - 1, writes}) {
    SCOPED_TRACE("failing write " + std::to_string(write));
    FactoryCard();
    const CardTables before = Tables();
    Card({"fault", kCard, "set", "call", "WriteCardMemory", "--from",
          std::to_string(write), "--once"});
    // `true` has ended (and closed the pipe) well before kestrun writes.
    const ProcessResult piped = RunProcess(
        {"/bin/sh", "-c", "{ sleep 0.3; \"$0\" 2>&1; echo $? > \"$1\"; } | true",
         KESTRUN_BIN, status},
        Environment());
    EXPECT_EQ(piped.exitStatus, 0);
    std::string exitStatus;
    std::ifstream(status) >> exitStatus;
    EXPECT_EQ(exitStatus, "1");  // the failed load's, not SIGPIPE's 141
    ExpectTablesAsBefore(Tables(), before);
    Card({"fault", kCard, "clear"});
    const ProcessResult verified = VerifyCard();
    EXPECT_EQ(verified.exitStatus, 0) << verified.out;
    EXPECT_EQ(Kestrun().exitStatus, 0);
    EXPECT_EQ(Verify().exitStatus, 0);
  }
}

// A signal held during the commit takes effect once the commit has ended,
// every time: the thread that ends the hold re-raises it. The commit waits at
// the "Midi mapping size not fit" message box while the signal comes.
// KESTRUN_HELD_SIGNAL_RUNS sets the number of runs (scripts/held-signal-
// stress.sh runs 500).
TEST_F(LoadInterruptionTest, AHeldSignalTakesEffectEveryTime) {
  int runs = 8;
  if (const char* set = std::getenv("KESTRUN_HELD_SIGNAL_RUNS")) {
    runs = std::max(1, std::atoi(set));
  }
  fixtures::BankChunks warns;
  warns.imap = fixtures::ImapBody({{5, 0, 0, 0x10}, {200, 0, 0, 0x20}}, {});
  UseBank(WriteBank(fixtures::BuildBank(warns).builder.bytes()));
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  int tookEffect = 0;
  std::map<int, int> otherEnds;  // exit status -> runs
  for (int run = 0; run < runs; ++run) {
    const int signal = signals[run % 4];
    FactoryCard();
    LiveProcess kestrun = StartKestrun();
    ASSERT_TRUE(kestrun.started());
    ASSERT_TRUE(kestrun.WaitForError("kestrun: Midi mapping size not fit\n"));
    kestrun.Signal(signal);
    ASSERT_TRUE(kestrun.WaitForError(" received; ending once the card's "
                                     "tables are written\n"))
        << kestrun.error();
    kestrun.PressEnter();
    const ProcessResult ended = kestrun.Wait();
    if (ended.exitStatus == 128 + signal) {
      ++tookEffect;
    } else {
      ++otherEnds[ended.exitStatus];
    }
  }
  std::printf("held signals: %d of %d runs ended by their signal\n",
              tookEffect, runs);
  EXPECT_EQ(tookEffect, runs);
  for (const auto& [status, count] : otherEnds) {
    ADD_FAILURE() << count << " runs ended with status " << status;
  }
  // The last run's bank is registered: the commit finished first.
  EXPECT_EQ(Show()["banks"][0]["priority"], 10);
}

}  // namespace
}  // namespace kestrun
