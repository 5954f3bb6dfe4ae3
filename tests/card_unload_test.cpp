// End-to-end tests of `kestrun-card unload` and of kestrun-card reaching a
// card through its driver ("\\.\NAME", the device layer kestrun uses): the
// real kestrun-card, kestrun-bank and kestrun against emulated cards in a
// folder of the test's own. The card's words are read back here through the
// emulator's image access, apart from the tools under test.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/card_image.h"
#include "platform/temp_folder.h"
#include "tests/card_tool_fixture.h"
#include "tests/e2e_process.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kDevice[] = "\\\\.\\card";
constexpr std::uint32_t kFactoryMemMapAdd = 0x200000;
constexpr std::uint32_t kTableWords = 192;
constexpr std::uint32_t kControlWords = 232;
constexpr std::uint16_t kEnd = 0xFFFF;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool IsBankOrMidiType(std::uint16_t type) {
  const int low = type & 0xFF;
  return low == 0x10 || low == 0x11 || type == 4 || type == 5;
}

struct Entry {
  std::uint16_t type = 0;
  std::uint32_t address = 0;
  bool operator==(const Entry&) const = default;
};

class CardUnloadTest : public CardToolTest {
 protected:
  // As CardTool, and the test fails unless it ends with `status`.
  ProcessResult Expect(int status, const std::string& command,
                       const std::string& name,
                       std::vector<std::string> args = {}) {
    ProcessResult run = CardTool(command, name, args);
    EXPECT_EQ(run.exitStatus, status)
        << command << " " << name << "\nout: " << run.out
        << "\nerr: " << run.err;
    return run;
  }

  // Loads `bank` with the real kestrun; its exit status.
  int Load(const std::string& bank) { return RunKestrun(bank).exitStatus; }

  std::vector<std::uint16_t> Words(std::uint32_t address, std::uint32_t count) {
    CardFileError error;
    std::unique_ptr<const CardImage> card =
        CardImage::OpenReadOnly(ImagePath(), &error);
    EXPECT_NE(card, nullptr) << error.reason;
    std::vector<std::uint16_t> words(count);
    if (card != nullptr) card->ReadWords(address, count, words.data());
    return words;
  }
  std::uint32_t MemMapAdd() {
    CardFileError error;
    std::unique_ptr<const CardImage> card =
        CardImage::OpenReadOnly(ImagePath(), &error);
    EXPECT_NE(card, nullptr) << error.reason;
    return card == nullptr ? 0 : card->memMapAdd();
  }
  // The control area's 232 words: the table and the eight slot records.
  std::vector<std::uint16_t> ControlArea() {
    return Words(MemMapAdd(), kControlWords);
  }
  // The table's entries from 1 up to the end marker.
  std::vector<Entry> Entries() {
    const std::vector<std::uint16_t> t = Words(MemMapAdd(), kTableWords);
    std::vector<Entry> entries;
    for (int i = 1; i < 64 && t[3 * i] != kEnd; ++i)
      entries.push_back(
          {t[3 * i],
           t[3 * i + 1] | (static_cast<std::uint32_t>(t[3 * i + 2]) << 16)});
    return entries;
  }
  bool SlotsEmpty() {
    const std::vector<std::uint16_t> c = ControlArea();
    return std::all_of(c.begin() + kTableWords, c.end(),
                       [](std::uint16_t w) { return w == 0; });
  }

  json VerifyJson(const std::string& name, std::vector<std::string> args = {}) {
    args.push_back("--json");
    ProcessResult run = CardTool("verify", name, args);
    json report = json::parse(run.out, nullptr, false);
    report["status"] = run.exitStatus;
    return report;
  }
};

// Load, unload through the driver, verify, load a different bank: the
// unloaded card is a fresh card again, word for word, and a load onto it is
// the load onto a fresh card.
TEST_F(CardUnloadTest, UnloadedCardIsAFreshCardForTheNextLoad) {
  const std::string first =
      Synth("first.bnk", {"--seed", "3", "--samples", "0x180000", "--params",
                          "0x30000", "--programs", "30"});
  const std::string second =
      Synth("second.bnk", {"--seed", "8", "--samples", "0x50000", "--params",
                           "0x8000", "--seconds", "5"});
  ASSERT_NO_FATAL_FAILURE(Init());
  const std::vector<std::uint16_t> factory = ControlArea();

  // The second bank's load onto a fresh card, to compare with later.
  ASSERT_EQ(Load(second), 0);
  const std::vector<std::uint16_t> secondOnFresh = ControlArea();
  ASSERT_NO_FATAL_FAILURE(Init());

  ASSERT_EQ(Load(first), 0);
  EXPECT_EQ(VerifyJson(kDevice, {"--bank", first})["status"], 0);
  // A second load is refused while the bank is on the card.
  EXPECT_NE(Load(second), 0);

  ProcessResult unloaded = Expect(0, "unload", kDevice);
  EXPECT_THAT(unloaded.out, HasSubstr("card card: unloaded:"));
  EXPECT_THAT(unloaded.out, HasSubstr("1 bank slot emptied"));
  EXPECT_EQ(MemMapAdd(), kFactoryMemMapAdd);
  EXPECT_EQ(ControlArea(), factory);
  json clean = VerifyJson(kDevice);
  EXPECT_EQ(clean["status"], 0) << clean.dump(2);
  EXPECT_TRUE(clean["findings"].empty());

  ProcessResult again = Expect(0, "unload", kDevice);
  EXPECT_THAT(again.out, HasSubstr("nothing to unload"));
  EXPECT_EQ(ControlArea(), factory);

  ASSERT_EQ(Load(second), 0);
  json second_ = VerifyJson(kDevice, {"--bank", second});
  EXPECT_EQ(second_["status"], 0) << second_.dump(2);
  EXPECT_EQ(ControlArea(), secondOnFresh);
  // The first bank is gone: the card does not hold its data.
  EXPECT_EQ(VerifyJson(kDevice, {"--bank", first})["status"], 1);
}

// A load that had to move the control area: unload keeps it where it is
// now, frees the bank, the MIDI mapping table and the reserve, and the
// card takes another bank.
TEST_F(CardUnloadTest, UnloadAfterAMoveKeepsTheControlAreaMoved) {
  const std::string bank =
      Synth("moved.bnk",
            {"--seed", "9", "--samples", "0x90000", "--params", "0x1000"});
  const std::string other =
      Synth("other.bnk",
            {"--seed", "4", "--samples", "0x20000", "--params", "0x12000"});
  ASSERT_NO_FATAL_FAILURE(
      InitTable({{"memorySize", 0x400000},
                 {"memMapAdd", 0x200000},
                 {"table",
                  {{{"type", 0}, {"address", 0x400000}},
                   {{"type", 2}, {"address", 0}},
                   {{"type", 3}, {"address", 0x200000}},
                   {{"type", 2}, {"address", 0x2000E8}},
                   {{"type", 1}, {"address", 0x210000}},
                   {{"type", kEnd}, {"address", 0x400000}}}}}));
  ASSERT_EQ(Load(bank), 0);
  const std::uint32_t moved = MemMapAdd();
  ASSERT_NE(moved, 0x200000u);

  Expect(0, "unload", kDevice);
  EXPECT_EQ(MemMapAdd(), moved);
  EXPECT_TRUE(SlotsEmpty());
  const std::vector<Entry> entries = Entries();
  for (const Entry& e : entries)
    EXPECT_FALSE(IsBankOrMidiType(e.type))
        << std::hex << e.type << " at " << e.address;
  // No two free blocks side by side: freed space merged.
  for (std::size_t i = 1; i < entries.size(); ++i)
    EXPECT_FALSE(entries[i].type == 1 && entries[i - 1].type == 1) << i;
  // The ROM blocks and the control area are where they were.
  EXPECT_THAT(entries, ::testing::Contains(Entry{2, 0}));
  EXPECT_THAT(entries, ::testing::Contains(Entry{2, 0x2000E8}));
  auto control = std::find(entries.begin(), entries.end(), Entry{3, moved});
  ASSERT_NE(control, entries.end());
  ASSERT_NE(control + 1, entries.end());
  EXPECT_EQ(control[1], (Entry{1, moved + kControlWords}));
  EXPECT_EQ(VerifyJson(kDevice)["status"], 0);

  ASSERT_EQ(Load(other), 0);
  EXPECT_EQ(MemMapAdd(), moved);
  json v = VerifyJson(kDevice, {"--bank", other});
  EXPECT_EQ(v["status"], 0) << v.dump(2);
}

// The state a crash in the middle of a commit leaves: a bank's blocks, a
// MIDI mapping table and empty slot records. unload refuses it, naming the
// findings and leaving it as it is; --force frees every block but the ROM,
// the control area and free space.
TEST_F(CardUnloadTest, ForceTakesAHalfWrittenCardBackToTheFactoryTable) {
  ASSERT_NO_FATAL_FAILURE(Init());
  const std::vector<std::uint16_t> factory = ControlArea();
  ASSERT_NO_FATAL_FAILURE(
      InitTable({{"memorySize", 0x400000},
                 {"memMapAdd", 0x200000},
                 {"table",
                  {{{"type", 0}, {"address", 0x400000}},
                   {{"type", 2}, {"address", 0}},
                   {{"type", 3}, {"address", 0x200000}},
                   {{"type", 4}, {"address", 0x2000E8}},
                   {{"type", 5}, {"address", 0x200300}},
                   {{"type", 1}, {"address", 0x200500}},
                   {{"type", 0x0011}, {"address", 0x240000}},
                   {{"type", 0x0111}, {"address", 0x280000}},
                   {{"type", 1}, {"address", 0x290000}},
                   {{"type", 0x0007}, {"address", 0x2A0000}},
                   {{"type", 0x0010}, {"address", 0x300000}},
                   {{"type", 1}, {"address", 0x310000}},
                   {{"type", kEnd}, {"address", 0x400000}}}}}));
  const std::vector<std::uint16_t> halfWritten = ControlArea();
  json before = VerifyJson(kDevice);
  ASSERT_EQ(before["status"], 1);

  ProcessResult refused = Expect(1, "unload", kDevice);
  EXPECT_THAT(refused.err, HasSubstr("--force"));
  // Every finding verify makes is named.
  for (const json& f : before["findings"])
    EXPECT_THAT(refused.err, HasSubstr(f["where"].get<std::string>() + " at "))
        << f.dump();
  EXPECT_EQ(ControlArea(), halfWritten);

  ProcessResult forced = Expect(0, "unload", kDevice, {"--force"});
  EXPECT_THAT(forced.out, HasSubstr("6 blocks freed, 0 bank slots emptied"));
  EXPECT_EQ(ControlArea(), factory);
  EXPECT_EQ(VerifyJson(kDevice)["status"], 0);
}

// A driver call that fails during unload: its message, exit 1, and a card
// no worse than before, which verify reads as it is.
TEST_F(CardUnloadTest, FailedDriverCallLeavesAConsistentCard) {
  const std::string bank = Synth("bank.bnk", {"--seed", "5", "--samples",
                                              "0x60000", "--params", "0x4000"});
  ASSERT_NO_FATAL_FAILURE(Init());
  ASSERT_EQ(Load(bank), 0);
  const std::vector<std::uint16_t> loaded = ControlArea();
  const std::string table = std::to_string(kFactoryMemMapAdd);
  const std::string slots = std::to_string(kFactoryMemMapAdd + kTableWords);

  // The slot records cannot be written: nothing changes.
  Expect(0, "fault", kCard,
         {"set", "write-range", slots, "40", "--error", "1117"});
  ProcessResult slotFails = Expect(1, "unload", kDevice);
  EXPECT_THAT(slotFails.err,
              HasSubstr("kestrun-card: Ioctl failed with code 1117\n"));
  EXPECT_THAT(slotFails.err, HasSubstr("not unloaded"));
  EXPECT_EQ(ControlArea(), loaded);
  EXPECT_EQ(VerifyJson(kDevice, {"--bank", bank})["status"], 0);
  Expect(0, "fault", kCard, {"clear"});

  // The table cannot be written: the unload is one commit, so the slots it
  // had emptied are written back, and the card holds its bank as before.
  Expect(0, "fault", kCard, {"set", "write-range", table, "192"});
  ProcessResult tableFails = Expect(1, "unload", kDevice);
  EXPECT_THAT(tableFails.err,
              HasSubstr("kestrun-card: Ioctl failed with code 31\n"));
  EXPECT_THAT(tableFails.err,
              HasSubstr("not unloaded: the memory mapping table could not be "
                        "written; the bank slots are written back as they "
                        "were"));
  EXPECT_FALSE(SlotsEmpty());
  EXPECT_EQ(ControlArea(), loaded);
  EXPECT_EQ(VerifyJson(kDevice, {"--bank", bank})["status"], 0);
  Expect(0, "fault", kCard, {"clear"});

  Expect(0, "unload", kDevice);
  Expect(0, "unload", kDevice, {"--force"});
  EXPECT_EQ(VerifyJson(kDevice)["status"], 0);
  ASSERT_EQ(Load(bank), 0);
  EXPECT_EQ(ControlArea(), loaded);
}

// The same commands give the same output from the image and through the
// driver; through the driver, reads go in runs the driver takes.
TEST_F(CardUnloadTest, ImageAndDriverGiveTheSameResults) {
  const std::string bank =
      Synth("bank.bnk", {"--seed", "11", "--samples", "0x180000", "--params",
                         "0x30000", "--relocations", "300"});
  ASSERT_NO_FATAL_FAILURE(Init());
  ASSERT_EQ(Load(bank), 0);
  const std::string other = Synth("other.bnk", {"--seed", "12", "--samples",
                                                "0x1000", "--params", "0x800"});
  struct Case {
    std::string command;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"dump", {"0x200000", "0xF0"}},
      {"dump", {"0x1FFFF8", "0x10010", "--json"}},  // across two pages
      {"verify", {}},
      {"verify", {"--json"}},
      {"verify", {"--bank", bank}},
      {"verify", {"--bank", other, "--json"}},  // findings
      {"dump", {"0x3FFFFF", "2"}},              // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + (c.args.empty() ? "" : c.args[0]));
    ProcessResult image = CardTool(c.command, kCard, c.args);
    ProcessResult driver = CardTool(c.command, kDevice, c.args);
    EXPECT_EQ(driver.exitStatus, image.exitStatus) << driver.err;
    EXPECT_EQ(driver.out, image.out);
    EXPECT_EQ(driver.err, image.err);
  }

  // map: the same picture.
  const std::string imageSvg = folder_.File("image.svg");
  const std::string driverSvg = folder_.File("driver.svg");
  Expect(0, "map", kCard, {"-o", imageSvg});
  Expect(0, "map", kDevice, {"-o", driverSvg});
  EXPECT_EQ(ReadWhole(driverSvg), ReadWhole(imageSvg));

  // show: the same layout; through the driver no driver mode or MPU state.
  json fromImage = json::parse(Expect(0, "show", kCard, {"--json"}).out);
  json fromDriver = json::parse(Expect(0, "show", kDevice, {"--json"}).out);
  EXPECT_FALSE(fromDriver.contains("mpu"));
  EXPECT_FALSE(fromDriver.contains("driverMode"));
  fromImage.erase("mpu");
  fromImage.erase("driverMode");
  EXPECT_EQ(fromDriver, fromImage);
  const std::string imageText = Expect(0, "show", kCard).out;
  const std::string driverText = Expect(0, "show", kDevice).out;
  auto tables = [](const std::string& text) {
    std::size_t from = text.find("Memory mapping table");
    return text.substr(from, text.find("MPU") - from);
  };
  EXPECT_EQ(tables(driverText), tables(imageText));
  EXPECT_THAT(driverText,
              HasSubstr("Driver mode     not visible through the driver"));
  EXPECT_THAT(driverText, HasSubstr("not visible through the driver"));
  EXPECT_THAT(driverText, Not(HasSubstr("Programs")));

  // Every read of the driver runs stays inside a page and moves at most
  // 0x8000 words; the long dump above needed several.
  json trace = json::parse(Expect(0, "trace", kCard, {"--json"}).out);
  int reads = 0;
  for (const json& call : trace) {
    if (call["call"] != "ReadCardMemory") continue;
    ++reads;
    EXPECT_LE(call["count"].get<int>(), 0x8000) << call.dump();
    EXPECT_LE(call["offset"].get<int>() + call["count"].get<int>(), 0x10000)
        << call.dump();
  }
  EXPECT_GT(reads, 3);
}

// Names and arguments: a device that is not there, a name that is not one,
// the image-only commands, unload without a card.
TEST_F(CardUnloadTest, BadNamesAndArguments) {
  ASSERT_NO_FATAL_FAILURE(Init());
  const std::string before = ReadWhole(ImagePath());
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"unload", "\\\\.\\nothing"},
       1,
       "cannot open \\\\.\\nothing: no card nothing"},
      {{"show", "\\\\.\\a/b"}, 2, "is not a card name"},
      {{"unload", "\\\\.\\.."}, 2, "is not a card name"},
      {{"trace", kDevice}, 2, "works on the card's image file"},
      {{"power-cycle", kDevice}, 2, "works on the card's image file"},
      {{"unload"}, 2, ""},
      {{"unload", kDevice, "--bank", "x"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {KESTRUN_CARD_BIN};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    argv.insert(argv.end(), {"--devices", devices_});
    ProcessResult run = RunProcess(argv, {});
    EXPECT_EQ(run.exitStatus, c.status) << c.argv[0] << " " << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.err)) << c.argv[0];
  }
  EXPECT_TRUE(ReadWhole(ImagePath()) == before);

  // A card with no user bank, from its image: nothing to unload, untouched.
  ProcessResult none = Expect(0, "unload", kCard);
  EXPECT_EQ(none.out, "card card: nothing to unload\n");
  EXPECT_TRUE(ReadWhole(ImagePath()) == before);
}

}  // namespace
}  // namespace kestrun
