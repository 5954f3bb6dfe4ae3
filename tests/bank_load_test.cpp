// End-to-end tests of the bank load: the real kestrun loads bank files made
// with the real kestrun-bank (or built here byte by byte) into emulated cards
// laid out with the real kestrun-card, with the text window backend. Each case
// checks what the user sees (the messages on standard error and the exit
// status) and what the card holds and saw afterwards (its tables, its memory
// word for word, its trace of driver calls).
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bank/bank_load_test_fixture.h"
#include "bank/test_bank_builder.h"
#include "platform/format_text.h"
#include "tests/card_tool_fixture.h"
#include "tests/e2e_process.h"

namespace kestrun {
namespace {

using fixtures::BankChunks;
using fixtures::BuildBank;
using fixtures::Bytes;
using fixtures::CountingBytes;
using fixtures::ImapBody;
using fixtures::ImapItem;
using fixtures::RlocItem;
using fixtures::TestBankBuilder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Json = nlohmann::json;

constexpr char kCard[] = "Korel40-0";

// Block types, as the card's table holds them.
constexpr int kSize = 0x0000;
constexpr int kFree = 0x0001;
constexpr int kRom = 0x0002;
constexpr int kControl = 0x0003;
constexpr int kMidi = 0x0004;
constexpr int kReserve = 0x0005;
constexpr int kEnd = 0xFFFF;

struct Entry {
  int type;
  std::uint32_t address;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os) {
  *os << std::hex << "{0x" << e.type << ", 0x" << e.address << "}" << std::dec;
}

struct Write {
  std::uint32_t address;
  std::uint32_t count;
  bool operator==(const Write&) const = default;
};

void PrintTo(const Write& w, std::ostream* os) {
  *os << std::hex << "{0x" << w.address << ", 0x" << w.count << "}" << std::dec;
}

// A bank file's bytes, and where its chunks' bodies lie.
struct BankFile {
  Bytes bytes;

  static std::uint32_t U32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 |
                                      b[at + 2] << 16) |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
  }
  // The body offset and size of the first chunk with `id`.
  std::pair<std::size_t, std::uint32_t> Chunk(const std::string& id) const {
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
      const std::uint32_t size = U32(bytes, at + 4);
      if (std::string(bytes.begin() + at, bytes.begin() + at + 4) == id) {
        return {at + 8, size};
      }
      at += 8 + size;
    }
    ADD_FAILURE() << "no chunk " << id;
    return {0, 0};
  }
  // `count` little-endian words from byte `at`; words past the end of the
  // file read as 0, as the card memory they would have gone to.
  std::vector<std::uint16_t> Words(std::size_t at, std::size_t count) const {
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t b = at + 2 * i;
      words.push_back(b + 1 < bytes.size() ? static_cast<std::uint16_t>(
                                                 bytes[b] | bytes[b + 1] << 8)
                                           : 0);
    }
    return words;
  }
};

// A small bank: one program entry (midiWords 406), parameter data of 0x1400
// words, no samples.
BankChunks SmallBank() {
  BankChunks chunks;
  chunks.imap = ImapBody({{5, 0, 0, 0x10}}, {});
  chunks.para = CountingBytes(0x2800, 0x40);
  return chunks;
}

// SmallBank with one sample piece and a Ma2Page relocation on parameter
// word 0 whose third word (bits 6-12) names sample piece 1.
BankChunks Ma2PageOnPiece1() {
  BankChunks chunks = SmallBank();
  chunks.samp = CountingBytes(0x100);
  Bytes para = CountingBytes(0x2800, 0x40);
  para[4] = 1 << 6;
  para[5] = 0;
  chunks.para = para;
  chunks.rloc = std::vector<RlocItem>{{0, 1}};
  return chunks;
}

// The scratch folder, the cards' folder and the configuration are the shared
// fixture's (tests/card_tool_fixture.h); the card is named as a device is.
class BankLoadEndToEnd : public CardToolTest {
 protected:
  BankLoadEndToEnd() { card_ = kCard; }

  // A layout as `kestrun-card show --json` prints it: the table from entry
  // 0 (the memory size) on, the end marker added; slots as given.
  static Json Layout(std::uint32_t memorySize, std::uint32_t memMapAdd,
                     const std::vector<Entry>& entries,
                     const std::vector<std::uint32_t>& slotsInUse = {}) {
    Json layout = {{"memorySize", memorySize},
                   {"memMapAdd", memMapAdd},
                   {"driverMode", 1}};
    Json table = Json::array();
    table.push_back({{"type", kSize}, {"address", memorySize}});
    for (const Entry& e : entries) {
      table.push_back({{"type", e.type}, {"address", e.address}});
    }
    table.push_back({{"type", kEnd}, {"address", memorySize}});
    layout["table"] = table;
    Json banks = Json::array();
    for (std::size_t slot = 0; slot < 8; ++slot) {
      const std::uint32_t first = slot < slotsInUse.size() ? slotsInUse[slot]
                                                           : 0;
      banks.push_back({{"prioFirst", first},
                       {"prioSecond", first ? 2 : 0},
                       {"priority", first ? 3 : 0}});
    }
    layout["banks"] = banks;
    return layout;
  }

  // The factory layout at a quarter of the size: 0x100000 words, the control
  // area at 0x40000.
  static Json Small(const std::vector<std::uint32_t>& slotsInUse = {}) {
    return Layout(0x100000, 0x40000,
                  {{kRom, 0}, {kControl, 0x40000}, {kFree, 0x400E8}},
                  slotsInUse);
  }

  // The factory layout of 0x400000 words.
  static Json Factory(const std::vector<std::uint32_t>& slotsInUse = {}) {
    return Layout(0x400000, 0x200000,
                  {{kRom, 0}, {kControl, 0x200000}, {kFree, 0x2000E8}},
                  slotsInUse);
  }

  void MakeCard(const Json& layout) {
    const std::string file = folder_.File("layout.json");
    std::ofstream(file) << layout.dump();
    Card({"init", kCard, "--table", file, "--force"});
  }

  // A bank made by kestrun-bank synth with `options`.
  std::string Synth(const std::vector<std::string>& options) {
    const std::string path = folder_.File("synth.bnk");
    std::vector<std::string> args = {KESTRUN_BANK_BIN, "synth", "-o", path};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult result = RunProcess(args, Environment());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return path;
  }

  std::string WriteBank(const Bytes& bytes) {
    const std::string path = folder_.File("hand.bnk");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  BankFile ReadBank(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {Bytes(std::istreambuf_iterator<char>(in), {})};
  }

  Json Show() { return Json::parse(Card({"show", kCard, "--json"})); }
  Json Trace() { return Json::parse(Card({"trace", kCard, "--json"})); }

  // `count` words of card memory from `address`, read from the plain dump
  // (address, then up to eight hexadecimal words a line).
  std::vector<std::uint16_t> Dump(std::uint32_t address, std::uint32_t count) {
    std::istringstream text(
        Card({"dump", kCard, std::to_string(address), std::to_string(count)}));
    std::vector<std::uint16_t> words;
    std::string line;
    while (std::getline(text, line)) {
      std::istringstream fields(line.substr(line.find(':') + 1));
      unsigned word = 0;
      while (fields >> std::hex >> word) {
        words.push_back(static_cast<std::uint16_t>(word));
      }
    }
    EXPECT_EQ(words.size(), count);
    return words;
  }

  // kestrun-card verify --bank: the card as its synthesizer reads it, and
  // every uploaded word the bank's data relocated for where it landed.
  void ExpectVerified(const std::string& bank) {
    ProcessResult result = RunProcess(
        {KESTRUN_CARD_BIN, "verify", kCard, "--bank", bank}, Environment());
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  }

  static std::vector<Entry> Entries(const Json& show) {
    std::vector<Entry> entries;
    for (const Json& e : show.at("table")) {
      entries.push_back(
          {e.at("type").get<int>(), e.at("address").get<std::uint32_t>()});
    }
    return entries;
  }

  // The entries from the one at `address` on, `count` of them.
  static std::vector<Entry> EntriesFrom(const Json& show, std::uint32_t address,
                                        std::size_t count) {
    const std::vector<Entry> all = Entries(show);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].address == address && all[i].type != kSize) {
        const std::size_t end = std::min(all.size(), i + count);
        return std::vector<Entry>(all.begin() + static_cast<long>(i),
                                  all.begin() + static_cast<long>(end));
      }
    }
    return {};
  }

  // The card memory writes the run made, in order, successful or not.
  static std::vector<Write> Writes(const Json& trace, bool failedToo = false) {
    std::vector<Write> writes;
    for (const Json& call : trace) {
      if (call.at("call") != "WriteCardMemory") continue;
      if (!failedToo && !call.at("ok").get<bool>()) continue;
      writes.push_back({call.at("page").get<std::uint32_t>() << 16 |
                            call.at("offset").get<std::uint32_t>(),
                        call.at("count").get<std::uint32_t>()});
    }
    return writes;
  }

  // The bytes written to the MPU ports that carry a control table move: the
  // 0x04 command and what follows it on the data port.
  static std::vector<int> Notice(const Json& trace) {
    std::vector<int> bytes;
    bool on = false;
    for (const Json& call : trace) {
      if (call.at("call") != "WritePortByte" || !call.at("ok").get<bool>()) {
        continue;
      }
      const int port = call.at("port").get<int>();
      const int value = call.at("value").get<int>();
      if (port == 1) on = value == 0x04;
      if (on) bytes.push_back(value);
      if (on && bytes.size() == 5) on = false;
    }
    return bytes;
  }

};

// The last three writes of a successful load are the three tables, in order;
// every block write comes before them and stays out of the control area, its
// MIDI mapping table and reserve.
void ExpectTablesWrittenLast(const std::vector<Write>& writes,
                             std::uint32_t controlArea,
                             std::uint32_t midiLength,
                             std::uint32_t midiWords) {
  ASSERT_GE(writes.size(), 4u);
  const std::vector<Write> last(writes.end() - 3, writes.end());
  EXPECT_THAT(last, ElementsAre(Write{controlArea + 232, midiLength},
                                Write{controlArea, 192},
                                Write{controlArea + 192, 40}));
  const std::uint32_t areaEnd = controlArea + 232 + midiWords + 512;
  for (auto w = writes.begin(); w != writes.end() - 3; ++w) {
    EXPECT_TRUE(w->address + w->count <= controlArea || w->address >= areaEnd)
        << std::hex << w->address;
  }
}

TEST_F(BankLoadEndToEnd, SynthBankLandsWordForWord) {
  MakeCard(Factory());
  const std::string path =
      Synth({"--samples", "3M", "--params", "0x30000", "--seed", "5"});
  UseBank(path);
  const BankFile bank = ReadBank(path);

  ProcessResult run = Kestrun();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");

  // 16 program and 4 second-list entries: 404 + 32 + 12 words.
  const Json show = Show();
  EXPECT_EQ(show["memMapAdd"], 0x200000);
  EXPECT_THAT(EntriesFrom(show, 0x200000, 3),
              ElementsAre(Entry{kControl, 0x200000}, Entry{kMidi, 0x2000E8},
                          Entry{kReserve, 0x2000E8 + 448}));
  const auto [prio, prioSize] = bank.Chunk("PRIO");
  ASSERT_EQ(prioSize, 10u);
  EXPECT_EQ(show["banks"][0]["prioFirst"], BankFile::U32(bank.bytes, prio));
  EXPECT_EQ(show["banks"][0]["prioSecond"],
            BankFile::U32(bank.bytes, prio + 4));
  EXPECT_EQ(show["banks"][0]["priority"], bank.Words(prio + 8, 1)[0]);
  EXPECT_EQ(Dump(0x2000E8, 1)[0], 448);

  // Every sample piece holds the file's words, decoded little-endian: six
  // full pieces and the last one of 16 words.
  const auto [samples, sampleBytes] = bank.Chunk("SAMP");
  ASSERT_EQ(sampleBytes, 0x300000u);
  const std::vector<Entry> entries = Entries(show);
  int pieces = 0;
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    if ((entries[i].type & 0xFF) != 0x11) continue;
    const int piece = entries[i].type >> 12;  // slot 0: high byte = 16 * k
    const std::uint32_t length = entries[i + 1].address - entries[i].address;
    EXPECT_EQ(length, piece < 6 ? 0x40000u : 16u);
    EXPECT_EQ(Dump(entries[i].address, length),
              bank.Words(samples + 0x80000u * piece, length))
        << "piece " << piece;
    ++pieces;
  }
  EXPECT_EQ(pieces, 7);

  const Json trace = Trace();
  ExpectTablesWrittenLast(Writes(trace), 0x200000, 448, 448);
  EXPECT_THAT(Notice(trace), ::testing::IsEmpty());
  ExpectVerified(path);
}

// A second load on a loaded card (every login after the first) shows no
// message box: one note on standard error names the way out, the status is
// 3, and the card is left as it was, its driver mode restored and released.
TEST_F(BankLoadEndToEnd, ASecondLoadSaysTheBankIsThereAndChangesNothing) {
  MakeCard(Factory());
  UseBank(Synth({"--samples", "1M", "--seed", "9"}));
  ASSERT_EQ(Kestrun().exitStatus, 0);
  const Json before = Show();
  const std::vector<std::uint16_t> area = Dump(0x200000, 0x1000);
  Card({"trace", kCard, "--clear"});

  ProcessResult run = Kestrun();
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_EQ(run.err,
            "kestrun: note: a bank is already on the card, nothing was "
            "loaded; 'kestrun-card unload Korel40-0' removes it\n");
  EXPECT_EQ(Show()["table"], before["table"]);
  EXPECT_EQ(Show()["banks"], before["banks"]);
  EXPECT_EQ(Dump(0x200000, 0x1000), area);
  const Json trace = Trace();
  EXPECT_THAT(Writes(trace, true), ::testing::IsEmpty());
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back()["call"], "SetDriverMode");
  EXPECT_EQ(trace.back()["mode"], 1);
  EXPECT_EQ(Show()["driverMode"], 1);
  Card({"trace", kCard, "--clear"});  // takes the card's lock: released
}

TEST_F(BankLoadEndToEnd, MidiMappingGoesRightAfterTheControlArea) {
  // The free block after the control area holds 918 words (midiWords 406
  // and the reserve) exactly, or one more.
  struct Case {
    const char* name;
    std::uint32_t extra;
    std::vector<Entry> after;  // from the control area on
  };
  constexpr std::uint32_t kAfter = 0x400E8;
  const std::vector<Case> cases = {
      {"ExactlyConsumed",
       0,
       {{kControl, 0x40000},
        {kMidi, kAfter},
        {kReserve, kAfter + 406},
        {0x0E00, kAfter + 918}}},
      {"OneWordLonger",
       1,
       {{kControl, 0x40000},
        {kMidi, kAfter},
        {kReserve, kAfter + 406},
        {kFree, kAfter + 918},
        {0x0E00, kAfter + 919}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCard(Layout(0x100000, 0x40000,
                    {{kRom, 0},
                     {kControl, 0x40000},
                     {kFree, kAfter},
                     {0x0E00, kAfter + 918 + c.extra},
                     {kFree, 0x50000}}));
    UseBank(WriteBank(BuildBank(SmallBank()).builder.bytes()));
    ProcessResult run = Kestrun();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    const Json show = Show();
    EXPECT_EQ(show["memMapAdd"], 0x40000);
    EXPECT_THAT(EntriesFrom(show, 0x40000, c.after.size()),
                ElementsAreArray(c.after));
    const Json trace = Trace();
    ExpectTablesWrittenLast(Writes(trace), 0x40000, 406, 406);
    EXPECT_THAT(Notice(trace), ::testing::IsEmpty());
  }
}

TEST_F(BankLoadEndToEnd, ControlAreaMovesAndTheCardIsTold) {
  struct Case {
    const char* name;
    std::vector<Entry> layout;
    std::uint32_t newPlace;
    std::vector<int> notice;
    std::vector<Entry> oldPlace;  // from the entry before the old area on
    std::uint32_t oldFrom;
    std::vector<Entry> newPlaceEntries;  // from the entry before the new one
    std::uint32_t newFrom;
  };
  const std::vector<Case> cases = {
      // The free block after the control area is one word too small; the
      // old place merges with the free blocks on both sides.
      {"FreeBlockOneWordTooSmall",
       {{kRom, 0},
        {kFree, 0x3FC00},
        {kControl, 0x40000},
        {kFree, 0x400E8},
        {0x0E00, 0x400E8 + 917},
        {kFree, 0x50000}},
       0x50000,
       {0x04, 0x00, 0x00, 0x05, 0x00},
       {{kFree, 0x3FC00}, {0x0E00, 0x400E8 + 917}},
       0x3FC00,
       {{0x0E00, 0x400E8 + 917},
        {kControl, 0x50000},
        {kMidi, 0x500E8},
        {kReserve, 0x500E8 + 406}},
       0x400E8 + 917},
      // Only the part of a free block after a page boundary has room: the
      // block is split there. The old place, between used blocks, stays an
      // entry of its own, now free.
      {"SplitAtAPageBoundary",
       {{kRom, 0},
        {kControl, 0x40000},
        {0x0E00, 0x400E8},
        {kFree, 0x5FF00},
        {0x0E01, 0x61000},
        {kFree, 0x70000}},
       0x60000,
       {0x04, 0x00, 0x00, 0x06, 0x00},
       {{kRom, 0}, {kFree, 0x40000}, {0x0E00, 0x400E8}},
       0,
       {{kFree, 0x5FF00},
        {kControl, 0x60000},
        {kMidi, 0x600E8},
        {kReserve, 0x600E8 + 406},
        {kFree, 0x600E8 + 918},
        {0x0E01, 0x61000}},
       0x5FF00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCard(Layout(0x100000, 0x40000, c.layout));
    const std::vector<std::uint16_t> oldArea = Dump(0x40000, 232);
    UseBank(WriteBank(BuildBank(SmallBank()).builder.bytes()));
    ProcessResult run = Kestrun();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");

    const Json trace = Trace();
    EXPECT_THAT(Notice(trace), ElementsAreArray(c.notice));
    ExpectTablesWrittenLast(Writes(trace), c.newPlace, 406, 406);

    const Json show = Show();
    EXPECT_EQ(show["memMapAdd"], c.newPlace);
    EXPECT_THAT(EntriesFrom(show, c.oldFrom, c.oldPlace.size()),
                ElementsAreArray(c.oldPlace));
    EXPECT_THAT(EntriesFrom(show, c.newFrom, c.newPlaceEntries.size()),
                ElementsAreArray(c.newPlaceEntries));
    for (const Entry& e : Entries(show)) {
      EXPECT_FALSE(e.type == kControl && e.address == 0x40000);
    }
    EXPECT_EQ(show["banks"][0]["priority"], 10);
    // The old tables are left as they lay; only the card's table says the
    // words are free.
    EXPECT_EQ(Dump(0x40000, 232), oldArea);
    ExpectVerified(folder_.File("hand.bnk"));
  }
}

TEST_F(BankLoadEndToEnd, FirstFreeSlotIsTaken) {
  MakeCard(Factory({1, 1, 1, 1, 0, 1, 1, 1}));
  UseBank(WriteBank(BuildBank(SmallBank()).builder.bytes()));
  ProcessResult run = Kestrun();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  const Json show = Show();
  EXPECT_EQ(show["banks"][4]["prioFirst"], 0x11111111u);
  EXPECT_EQ(show["banks"][4]["priority"], 10);
  EXPECT_EQ(show["banks"][5]["prioFirst"], 1);
  bool pageOfSlot4 = false;
  for (const Entry& e : Entries(show)) pageOfSlot4 |= e.type == 0x0410;
  EXPECT_TRUE(pageOfSlot4);
}

TEST_F(BankLoadEndToEnd, ProgramNumber200WarnsAndTheShorterTableIsWritten) {
  BankChunks chunks = SmallBank();
  chunks.imap = ImapBody({{5, 0, 0, 0x10}, {200, 0, 0, 0x20}}, {});
  MakeCard(Factory());
  UseBank(WriteBank(BuildBank(chunks).builder.bytes()));
  ProcessResult run = Kestrun();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "kestrun: Midi mapping size not fit\n");
  // Room was made for 408 words; the table holds 406.
  const Json show = Show();
  EXPECT_THAT(EntriesFrom(show, 0x2000E8, 2),
              ElementsAre(Entry{kMidi, 0x2000E8},
                          Entry{kReserve, 0x2000E8 + 408}));
  EXPECT_EQ(Dump(0x2000E8, 1)[0], 406);
  ExpectTablesWrittenLast(Writes(Trace()), 0x200000, 406, 408);
}

// A bank of 130 blocks: 128 sample pieces (the size field says so; the
// planning never reads sample data) and two parameter pages, on a card with
// room for all of them. The table has 64 entries: it fills up long before
// the last block is planned, and the load ends there.
TEST_F(BankLoadEndToEnd, BankOf130BlocksOverflowsTheTable) {
  TestBankBuilder builder = BuildBank([] {
                              BankChunks chunks = SmallBank();
                              chunks.para = CountingBytes(0x30000);
                              return chunks;
                            }())
                                .builder;
  builder.ChunkWithSize("SAMP", 127 * 0x80000 + 0x1000, CountingBytes(64));
  MakeCard(Layout(0x1000000, 0x40000,
                  {{kRom, 0}, {kControl, 0x40000}, {kFree, 0x400E8}}));
  UseBank(WriteBank(builder.bytes()));
  const Json before = Show();
  const std::vector<std::uint16_t> area = Dump(0x40000, 232);

  ProcessResult run = Kestrun();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err,
            "kestrun: No more available bloc in memory blck table. Can't add "
            "new bloc.\n");
  EXPECT_EQ(Dump(0x40000, 232), area);
  EXPECT_EQ(Show()["table"], before["table"]);
  EXPECT_THAT(Writes(Trace(), true), ::testing::IsEmpty());
}

// The bound of the memory table's room for one bank (kestrun-bank check,
// tools/kestrun-bank/sample_size.h: at most 60 blocks) on the most
// favourable layout these tests build for it: no sound set in ROM, the free
// memory in three blocks so that every block fills one exactly, and the last
// sample piece (a whole page) joining the entry of the whole piece 16 before
// it, its kind word's. Whole pieces 0 to W-16 fill the free block that starts
// at 0x400000 unit by unit, the other 15 the free block after the control
// area from its top down, which keeps the page its second parameter page
// fills; the last piece and the first parameter page fill the two pages at
// the end. With W = 57 (60 blocks) the table ends with its end marker at
// entry 63, and the card holds the bank word for word; with W = 58, one
// block more, the table has no entry left.
TEST_F(BankLoadEndToEnd, TheTableRoomBoundLoadsAndOneBlockMoreDoesNot) {
  constexpr std::uint32_t kUnit = 0x40000, kPage = 0x10000;
  constexpr std::uint32_t kPage1Words = 0x100;
  constexpr std::uint32_t kMidiWords = 404 + 2;  // one program entry
  constexpr std::uint32_t kControlArea =
      kUnit - kPage1Words - 232 - kMidiWords - 512;
  for (const std::uint32_t whole : {57u, 58u}) {
    SCOPED_TRACE(std::to_string(whole) + " whole pieces");
    BankChunks chunks = SmallBank();
    // The last piece: 0xFFF0 words of data and 16 more, one page.
    chunks.samp = CountingBytes(whole * 0x80000 + 2 * (kPage - 16), 3);
    chunks.para = CountingBytes(2 * (kPage + kPage1Words), 0x40);
    const std::string bank = WriteBank(BuildBank(chunks).builder.bytes());
    const std::uint32_t pieceUnits = whole - 15;
    const std::uint32_t top = 16 * kUnit + pieceUnits * kUnit;
    MakeCard(Layout(top + 2 * kPage, kControlArea,
                    {{kControl, kControlArea},
                     {kFree, kControlArea + 232},
                     {kFree, 16 * kUnit},
                     {kFree, top}}));
    const ProcessResult checked = BankTool({"check", bank});
    UseBank(bank);
    const std::vector<std::uint16_t> area = Dump(kControlArea, 232);
    const ProcessResult run = Kestrun();
    if (whole == 57) {
      EXPECT_EQ(checked.exitStatus, 0) << checked.out;
      EXPECT_EQ(run.exitStatus, 0) << run.err;
      const Json table = Show()["table"];
      ASSERT_EQ(table.size(), 64u) << table.dump();
      EXPECT_EQ(table[63]["type"], kEnd);
      ExpectVerified(bank);
    } else {
      EXPECT_EQ(checked.exitStatus, 1) << checked.out;
      EXPECT_THAT(checked.out, HasSubstr("the bank's 61 blocks"));
      EXPECT_EQ(run.exitStatus, 1);
      EXPECT_EQ(run.err,
                "kestrun: No more available bloc in memory blck table. Can't "
                "add new bloc.\n");
      EXPECT_EQ(Dump(kControlArea, 232), area);
    }
  }
}

// Every failure of the load: its message on standard error, exit status 1,
// and, for a failure before the tables are written, the control area word
// for word as it was.
TEST_F(BankLoadEndToEnd, FailuresAreReportedAndLeaveTheControlAreaAsItWas) {
  struct Case {
    const char* name;
    Json layout;
    std::function<Bytes()> bank;
    std::vector<std::vector<std::string>> faults;
    std::string err;
    bool tablesUntouched = true;
    bool nothingWritten = false;  // refused before any card memory write
  };
  const auto small = [] { return BuildBank(SmallBank()).builder.bytes(); };
  const auto with = [](std::function<void(BankChunks&)> change) {
    return [change] {
      BankChunks chunks = SmallBank();
      change(chunks);
      return BuildBank(chunks).builder.bytes();
    };
  };
  const std::vector<Entry> moving = {
      {kRom, 0}, {kControl, 0x40000}, {0x0E00, 0x400E8}, {kFree, 0x50000}};
  std::vector<Entry> full = {{kRom, 0}, {kControl, 0x40000}, {kFree, 0x400E8}};
  for (std::uint32_t i = 0; full.size() < 62; ++i) {
    full.push_back({0x0E00, 0x50000 + 0x100 * i});
  }
  const std::string ioctl = "kestrun: Ioctl failed with code 31\n";
  const auto twoWordBlockChunks = [] {
    BankChunks chunks = SmallBank();
    chunks.imap = ImapBody({{5, 0, 0, 0}}, {});  // inside the two words
    chunks.para = CountingBytes(4);
    chunks.rloc = std::vector<RlocItem>{{0, 1}};
    return chunks;
  };
  const auto prioZero =
      with([](BankChunks& s) { s.prio = fixtures::PrioBody(0, 2, 3); });
  const auto twoWordBlock = [&] {
    return BuildBank(twoWordBlockChunks()).builder.bytes();
  };

  const std::vector<Case> cases = {
      {"NoImap",
       Small(),
       with([](BankChunks& s) { s.imap.reset(); }),
       {},
       "kestrun: Chunk IMAP not found in user bank\n"},
      {"ImapShorterThanItsSize",
       Small(),
       [] {
         BankChunks chunks = SmallBank();
         chunks.imap.reset();
         TestBankBuilder b = BuildBank(chunks).builder;
         b.ChunkWithSize("IMAP", 100, fixtures::WordBytes({0xFFFF, 0xFFFF}));
         return b.bytes();
       },
       {},
       "kestrun: Error in reading chunk IMAP\n"},
      {"ImapListNotEnded",
       Small(),
       with([](BankChunks& s) {
         s.imap = fixtures::WordBytes({5, 0, 16});
       }),
       {},
       "kestrun: Bad 'IMAP' Chunk: ProgramList not ended by 0xFFFF\n"},
      {"ImapPageIndex2",
       Small(),
       with([](BankChunks& s) {
         s.imap = ImapBody({{5, 0, 2, 0}}, {});
       }),
       {},
       "kestrun: Bad 'IMAP' Chunk: parameter page index 2 (a bank has pages "
       "0 and 1)\n"},
      // The size field alone refuses it, however the lists end.
      {"ImapLargerThanAnyTable",
       Small(),
       with([](BankChunks& s) {
         Bytes imap = ImapBody({{5, 0, 0, 0x10}}, {});
         imap.resize(0x18005, 0);
         s.imap = imap;
       }),
       {},
       "kestrun: Bad 'IMAP' Chunk: the size field at byte 0x4 says 98309 "
       "bytes, more than the 98308 bytes of the largest MIDI mapping table "
       "the card takes\n",
       true,
       true},
      // Parameter data of 0x1400 words; word 2 of the IMAP body is the
      // entry's offset.
      {"ImapOffsetOutsideItsPage",
       Small(),
       with([](BankChunks& s) {
         s.imap = ImapBody({{5, 0, 0, 0x1400}}, {});
       }),
       {},
       "kestrun: Bad 'IMAP' Chunk: the entry at byte 0xc points at word "
       "0x1400 of parameter page 0, which has 0x1400 words\n",
       true,
       true},
      {"PrioFirstValueZero",
       Small(),
       prioZero,
       {},
       FormatText("kestrun: Bad 'PRIO' Chunk: its first value, at byte 0x%x, "
                  "is 0, which marks the bank's slot as free for the next "
                  "load\n",
                  static_cast<std::uint32_t>(
                      BankFile{prioZero()}.Chunk("PRIO").first)),
       true,
       true},
      // One sample piece; the Ma2Page entry's third word names piece 1.
      {"RlocMa2PageNamesAPieceTheBankHasNot",
       Small(),
       [] { return BuildBank(Ma2PageOnPiece1()).builder.bytes(); },
       {},
       FormatText("kestrun: Bad 'RLOC' Chunk: the Ma2Page entry 0 names "
                  "sample piece 1 in the parameter word at byte 0x%x, but the "
                  "bank has 1 sample pieces\n",
                  BuildBank(Ma2PageOnPiece1()).parameterData + 4),
       true,
       true},
      {"ImapPageTheBankHasNot",
       Small(),
       with([](BankChunks& s) {
         s.imap = ImapBody({}, {{5, 0, 1, 0}});
       }),
       {},
       "kestrun: Bad 'IMAP' Chunk: an entry refers to parameter page 1, which "
       "the bank does not have\n"},
      {"AddressQueryFails",
       Small(),
       small,
       {{"memmap"}},
       "kestrun: Error in API GetMemMapAddress\n"},
      {"TableReadFails",
       Small(),
       small,
       {{"call", "ReadCardMemory", "--once"}},
       ioctl + "kestrun: Can't UpLoad Memory Block Definition\n"},
      {"BankDefinitionReadFails",
       Small(),
       small,
       {{"call", "ReadCardMemory", "--from", "2", "--once"}},
       ioctl + "kestrun: Can't UpLoad Sound Bank Definition\n"},
      {"SecondAddressQueryFails",
       Small(),
       small,
       {{"call", "GetMemMapAddress", "--from", "2", "--once"}},
       "kestrun: Error in searching MemMapAdd in Memory Mapping\n"},
      {"NoEntryAtMemMapAdd",
       Layout(0x100000, 0x40000,
              {{kRom, 0}, {kControl, 0x40004}, {kFree, 0x400EC}}),
       small,
       {},
       "kestrun: Error in searching MemMapAdd in Memory Mapping\n"},
      {"ControlAreaBlockOf231Words",
       Layout(0x100000, 0x40000,
              {{kRom, 0}, {kControl, 0x40000}, {kFree, 0x400E7}}),
       small,
       {},
       "kestrun: Bad Memory Mapping size (!=136)\n"},
      {"TableFull",
       Layout(0x100000, 0x40000, full),
       small,
       {},
       "kestrun: No more available bloc in memory blck table. Can't add new "
       "bloc.\nkestrun: Can't insert midi map block\n"},
      {"NoPlaceToMoveTo",
       Layout(0x100000, 0x40000,
              {{kRom, 0},
               {kControl, 0x40000},
               {0x0E00, 0x400E8},
               {kFree, 0xFFF00}}),
       small,
       {},
       "kestrun: Can't find a new space large enough for memory mapping "
       "Table\n"},
      {"AllEightSlotsInUse",
       Small({1, 2, 3, 4, 5, 6, 7, 8}),
       small,
       {},
       "kestrun: 8 Sound Bank already in card!\n"},
      // Three whole sample pieces; the card has two free units of 0x40000.
      {"NotEnoughFreeSpace",
       Small(),
       with([](BankChunks& s) { s.samp = CountingBytes(0x180000); }),
       {},
       "kestrun: Not enough free space on card\n"},
      {"MoreThanTwoParameterPages",
       Small(),
       with([](BankChunks& s) { s.para = CountingBytes(0x40001); }),
       {},
       "kestrun: More than 2 parameters page\n"},
      {"NoParaChunk",
       Small(),
       with([](BankChunks& s) { s.para.reset(); }),
       {},
       "kestrun: Chunk PARA not found in user bank\n"},
      {"RlocSizeNotAMultipleOf6",
       Small(),
       [] {
         BankChunks chunks = SmallBank();
         chunks.rloc.reset();
         TestBankBuilder b = BuildBank(chunks).builder;
         b.Chunk("RLOC", CountingBytes(7));
         return b.bytes();
       },
       {},
       "kestrun: RLOC chunk size % 6 != 0\n"},
      // A Ma2Page entry on the first word of a two-word parameter block.
      {"RelocationRunsPastTheBlock",
       Small(),
       twoWordBlock,
       {},
       FormatText("kestrun: Relocation entry at file offset %x runs past the "
                  "end of its parameter block\n",
                  BuildBank(twoWordBlockChunks()).parameterData)},
      {"PrioOf12Bytes",
       Small(),
       with([](BankChunks& s) { s.prio = CountingBytes(12); }),
       {},
       "kestrun: Bad size for 'PRIO' Chunk\n"},
      {"NoPrioChunk",
       Small(),
       with([](BankChunks& s) { s.prio.reset(); }),
       {},
       "kestrun: Chunk PRIO not found in user bank\n"},
      // The commit's own address query: the two of the preparation and one
      // for each of the two pieces of the parameter page come first.
      {"CommitAddressQueryFails",
       Small(),
       small,
       {{"call", "GetMemMapAddress", "--from", "5", "--once"}},
       "kestrun: Error in API GetMemMapAddress\n"},
      {"MidiMappingWriteFails",
       Small(),
       small,
       {{"write-range", "0x400E8", "1"}},
       ioctl + "kestrun: Error in loading MidiMapping in card at address "
               "400e8\n"},
      {"TableWriteFails",
       Small(),
       small,
       {{"write-range", "0x40000", "1"}},
       ioctl + "kestrun: Error in loading MemoryMapping in card at address "
               "40000\n"},
      {"BankDefinitionWriteFails",
       Small(),
       small,
       {{"write-range", "0x400C0", "1"}},
       ioctl + "kestrun: Error in loading sound bank def in card at address "
               "400c0\n",
       false},
      {"NoticeFails",
       Layout(0x100000, 0x40000, moving),
       small,
       {{"call", "WritePortByte", "--from", "3"}},
       ioctl + "kestrun: Error in notifying the card about a Memory Map "
               "Address change\n"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCard(c.layout);
    for (std::vector<std::string> fault : c.faults) {
      fault.insert(fault.begin(), {"fault", kCard, "set"});
      Card(fault);
    }
    UseBank(WriteBank(c.bank()));
    const std::uint32_t map = c.layout["memMapAdd"];
    const std::vector<std::uint16_t> area = Dump(map, 232);

    ProcessResult run = Kestrun();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, c.err);
    if (c.nothingWritten) {
      EXPECT_THAT(Writes(Trace(), true), ::testing::IsEmpty());
    }
    const Json show = Show();
    EXPECT_EQ(show["memMapAdd"], map);  // no move was ever announced
    if (c.tablesUntouched) {
      EXPECT_EQ(Dump(map, 232), area);
    }
  }
}

// A failed write of an uploaded piece names the piece's card address, the
// one the failed driver call shows; the tables stay as they were.
TEST_F(BankLoadEndToEnd, FailedBlockWriteNamesItsAddress) {
  MakeCard(Factory());
  Card({"fault", kCard, "set", "call", "WriteCardMemory", "--from", "2",
        "--once"});
  BankChunks chunks = SmallBank();
  chunks.para = CountingBytes(0x4000);  // two pieces
  UseBank(WriteBank(BuildBank(chunks).builder.bytes()));
  const std::vector<std::uint16_t> area = Dump(0x200000, 232);

  ProcessResult run = Kestrun();
  EXPECT_EQ(run.exitStatus, 1);
  const std::vector<Write> writes = Writes(Trace(), true);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(
      run.err,
      FormatText("kestrun: Ioctl failed with code 31\nkestrun: Error in "
                 "loading bloc in card at address %x\nkestrun: note: the "
                 "driver call WriteCardMemory of 4096 words at %x failed: "
                 "error 31 (the device does not work)\n",
                 writes[1].address, writes[1].address));
  EXPECT_EQ(writes[1].address, writes[0].address + 4096);
  EXPECT_EQ(Dump(0x200000, 232), area);
}

// kestrun-bank plan runs the whole load on a snapshot of the card: for a
// bank or a card that fails in any stage it shows the messages a real run
// shows, in order, names the stage, and leaves the card as it was.
TEST_F(BankLoadEndToEnd, PlanForecastsWhatTheLoadReports) {
  struct Case {
    const char* name;
    Json layout;
    std::function<Bytes()> bank;
    std::vector<std::vector<std::string>> faults;
    const char* stage;  // null: the load succeeds
  };
  // The table claims 0x100000 words; the card has 0x48000.
  Json shrunk = Small();
  shrunk["memorySize"] = 0x48000;
  const auto small = [] { return BuildBank(SmallBank()).builder.bytes(); };
  const auto with = [](std::function<void(BankChunks&)> change) {
    return [change] {
      BankChunks chunks = SmallBank();
      change(chunks);
      return BuildBank(chunks).builder.bytes();
    };
  };
  const std::vector<Case> cases = {
      {"Loads", Small(), small, {}, nullptr},
      {"NoRloc",
       Small(),
       with([](BankChunks& s) { s.rloc.reset(); }),
       {},
       "upload"},
      {"RlocSizeNotAMultipleOf6",
       Small(),
       [] {
         BankChunks chunks = SmallBank();
         chunks.rloc.reset();
         TestBankBuilder b = BuildBank(chunks).builder;
         b.Chunk("RLOC", CountingBytes(7));
         return b.bytes();
       },
       {},
       "upload"},
      // A Ma2Loop entry with no Ma2Page before it in its group.
      {"LoopWithoutItsPage",
       Small(),
       with([](BankChunks& s) {
         s.rloc = std::vector<RlocItem>{{0, 2}};
       }),
       {},
       "upload"},
      {"NoPrio",
       Small(),
       with([](BankChunks& s) { s.prio.reset(); }),
       {},
       "commit"},
      {"AllSlotsInUse",
       Small({1, 2, 3, 4, 5, 6, 7, 8}),
       small,
       {},
       "preparation"},
      {"TableClaimsMoreMemoryThanTheCardHas",
       shrunk,
       with([](BankChunks& s) { s.samp = CountingBytes(0x80000); }),
       {},
       "upload"},
      // Counted from the first call of the run, as kestrun counts them.
      {"SecondUartCommandFails",
       Small(),
       small,
       {{"call", "WritePortByte", "--from", "2", "--once"}},
       "switch to UART mode before the load"},
  };
  const std::string image = devices_ + "/" + kCard;
  const std::string before = folder_.File("before.img");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeCard(c.layout);
    for (std::vector<std::string> fault : c.faults) {
      fault.insert(fault.begin(), {"fault", kCard, "set"});
      Card(fault);
    }
    const std::string bank = WriteBank(c.bank());
    UseBank(bank);
    std::filesystem::copy_file(
        image, before, std::filesystem::copy_options::overwrite_existing);

    ProcessResult plan = RunProcess(
        {KESTRUN_BANK_BIN, "plan", bank, "--card", kCard}, Environment());
    EXPECT_EQ(RunProcess({"/usr/bin/cmp", before, image}, {}).exitStatus, 0);
    ProcessResult run = Kestrun();

    // The plan's "message:" lines are the run's messages, in order.
    std::string forecast;
    std::istringstream lines(plan.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("message: ", 0) == 0)
        forecast += "kestrun: " + line.substr(9) + "\n";
    }
    std::string shown;
    std::istringstream errors(run.err);
    for (std::string line; std::getline(errors, line);) {
      if (line.rfind("kestrun: note: ", 0) != 0) shown += line + "\n";
    }
    EXPECT_EQ(forecast, shown) << plan.out;
    if (c.stage == nullptr) {
      EXPECT_EQ(run.exitStatus, 0) << run.err;
      EXPECT_EQ(plan.exitStatus, 0) << plan.out << plan.err;
      EXPECT_THAT(plan.out, HasSubstr("result: the load succeeds"));
    } else {
      EXPECT_EQ(run.exitStatus, 1);
      EXPECT_EQ(plan.exitStatus, 1) << plan.out << plan.err;
      EXPECT_FALSE(shown.empty());
      EXPECT_THAT(plan.out, HasSubstr(std::string("result: the load would "
                                                  "stop in its ") +
                                      c.stage + " with \""));
    }
  }
}

}  // namespace
}  // namespace kestrun
