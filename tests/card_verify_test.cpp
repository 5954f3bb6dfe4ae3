// End-to-end tests of `kestrun-card verify`, `kestrun-card map` and
// `kestrun-bank plan`: the real tools against cards made by kestrun-card,
// banks made by kestrun-bank and loads done by the real kestrun. Single
// words of a loaded card are changed through the emulator's own card image
// access, and every finding must name the entry, slot or word it concerns.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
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

// 232 is 0xE8. The MIDI mapping table starts this many words after MemMapAdd, which is why the
// hand-written tables below put the entry after a control area at 0x200000 at 0x2000E8.
constexpr std::uint32_t kControlWords = 232;
// The type word that closes the block table. Its entry is a marker and not a block, so Table()
// stops before it.
constexpr std::uint16_t kEnd = 0xFFFF;

// Binary mode keeps every byte as stored, which the image comparisons rely on. A file that cannot
// be opened yields an empty string and no error.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pads with zeros to at least the given number of digits, in lower case: Hex(0x10, 4) gives
// "0x0010" and Hex(0x10) gives "0x10". The map test compares these strings with SVG attributes, so
// case and padding matter.
std::string Hex(std::uint64_t value, int digits = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llx", digits,
                static_cast<unsigned long long>(value));
  return text;
}

// A bank file's chunks and relocation entries, read here byte by byte.
struct BankLayout {
  // body is the position in the file of the first data byte, just after the 8-byte chunk header.
  // size counts bytes and leaves the header out.
  struct Chunk {
    std::uint64_t body = 0;
    std::uint32_t size = 0;
  };
  std::map<std::string, Chunk> chunks;
  // offset is a byte position in the whole file, not in the parameter chunk, so users subtract the
  // body of "PARA" before turning it into a word index.
  struct Relocation {
    std::uint32_t offset = 0;
    std::uint8_t kind = 0;
  };
  std::vector<Relocation> relocations;
  std::string bytes;

  // Walks the chunks from the start of the file: four id bytes, a little-endian 32-bit size, then
  // the data. Fewer than 8 bytes left over end the walk. The relocations are decoded afterwards,
  // because "RLOC" may stand anywhere among the chunks.
  explicit BankLayout(const std::string& path) : bytes(ReadWhole(path)) {
    std::uint64_t at = 0;
    while (at + 8 <= bytes.size()) {
      std::string id = bytes.substr(at, 4);
      std::uint32_t size = Byte(at + 4) | (Byte(at + 5) << 8) |
                           (Byte(at + 6) << 16) |
                           (static_cast<std::uint32_t>(Byte(at + 7)) << 24);
      // The first chunk with a given id wins; a later one with the same id is stepped over.
      if (!chunks.count(id)) chunks[id] = Chunk{at + 8, size};
      // The next header follows the data directly, with no padding after an odd size. The size is
      // widened to 64 bits so that adding 8 cannot wrap.
      at += 8 + std::uint64_t{size};
    }
    if (chunks.count("RLOC")) {
      const Chunk& r = chunks["RLOC"];
      // An entry takes 6 bytes: four of offset, one of kind and one that is not read here. An
      // incomplete entry at the end is dropped: a size of 13 gives the entries at 0 and 6, since
      // 12 + 6 exceeds 13.
      for (std::uint64_t e = r.body; e + 6 <= r.body + r.size; e += 6)
        relocations.push_back(
            {Byte(e) | (Byte(e + 1) << 8) | (Byte(e + 2) << 16) |
                 (static_cast<std::uint32_t>(Byte(e + 3)) << 24),
             static_cast<std::uint8_t>(Byte(e + 4))});
    }
  }
  // The step through unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // upper bits. There is no bounds check, so the position must lie inside the file.
  std::uint32_t Byte(std::uint64_t at) const {
    return static_cast<unsigned char>(bytes[at]);
  }
  // Takes a byte position, not a word index, and reads little-endian: the bytes 34 12 give 0x1234.
  std::uint16_t Word(std::uint64_t at) const {
    return static_cast<std::uint16_t>(Byte(at) | (Byte(at + 1) << 8));
  }
};

// One block of card memory in words, from start up to but not including end. index is the block's
// place in the card's table, the number that findings quote as "table[index]".
struct TableBlock {
  int index = 0;
  std::uint16_t type = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

class CardVerifyTest : public CardToolTest {
 protected:
  // Loads `bank` into the card with the real kestrun.
  void Load(const std::string& bank) {
    // A failed ASSERT leaves only this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    ProcessResult run = RunKestrun(bank);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
  }

  // The outcome of one verify run. report stays null when the tool printed nothing and becomes a
  // discarded value when the output is not JSON, so a broken report shows up in the checks on it
  // and not as an exception.
  struct Verified {
    int status = -1;
    json report;
    std::string err;
  };
  // Without a bank the tool has only the card to go by and can judge no more than its structure.
  // With one, it can also compare the sample and parameter data on the card with the bank.
  Verified Verify(const std::string& bank = "") {
    std::vector<std::string> args = {"--json"};
    if (!bank.empty()) args.insert(args.end(), {"--bank", bank});
    ProcessResult run = CardTool("verify", kCard, args);
    Verified v{run.exitStatus, json(), run.err};
    if (!run.out.empty()) v.report = json::parse(run.out, nullptr, false);
    return v;
  }

  // Opens the image exclusively and releases it on return. The release matters because the tools
  // run as separate processes, and a card still held here would be refused as in use.
  void SetWord(std::uint32_t address, std::uint16_t value) {
    CardFileError error;
    std::unique_ptr<CardImage> card =
        CardImage::OpenExclusive(ImagePath(), &error);
    ASSERT_NE(card, nullptr) << error.reason;
    card->SetWord(address, value);
  }

  // address and count are in 16-bit words. A card that cannot be opened is recorded as a failure,
  // and zeros are returned so that callers can still index the result.
  std::vector<std::uint16_t> Words(std::uint32_t address, std::uint32_t count) {
    CardFileError error;
    std::unique_ptr<const CardImage> card =
        CardImage::OpenReadOnly(ImagePath(), &error);
    EXPECT_NE(card, nullptr) << error.reason;
    std::vector<std::uint16_t> words(count);
    if (card != nullptr) card->ReadWords(address, count, words.data());
    return words;
  }
  std::uint16_t Word(std::uint32_t address) { return Words(address, 1)[0]; }

  // Read from the card each time and never cached, because a load may move the control area.
  // Returns 0 after recording a failure when the card cannot be opened.
  std::uint32_t MemMapAdd() {
    CardFileError error;
    std::unique_ptr<const CardImage> card =
        CardImage::OpenReadOnly(ImagePath(), &error);
    EXPECT_NE(card, nullptr) << error.reason;
    return card == nullptr ? 0 : card->memMapAdd();
  }

  // The blocks of the card's table, read here from the control area.
  std::vector<TableBlock> Table() {
    // 192 words are 64 entries of three words each: the type, then the low and the high half of
    // the address.
    const std::vector<std::uint16_t> t = Words(MemMapAdd(), 192);
    // Joins the two address halves of entry i: 0x00E8 and 0x0020 give 0x2000E8.
    auto address = [&](int i) {
      return t[3 * i + 1] | (static_cast<std::uint32_t>(t[3 * i + 2]) << 16);
    };
    std::vector<TableBlock> blocks;
    // The scan starts at 1 because entry 0 is no block: its address is the size of the memory.
    // Without an end marker it stops at 64, the size of the table.
    int end = 1;
    while (end < 64 && t[3 * end] != kEnd) ++end;
    // The table stores no lengths. A block ends where the next one starts, and the last block ends
    // at the memory size taken from entry 0.
    for (int i = 1; i < end; ++i)
      blocks.push_back({i, t[3 * i], address(i),
                        i + 1 == end ? address(0) : address(i + 1)});
    return blocks;
  }

  // Returns the first match in table order. When there is none, the failure is recorded and an
  // empty block at address 0 comes back, so the test goes on.
  TableBlock BlockOfType(std::uint16_t type) {
    for (const TableBlock& b : Table())
      if (b.type == type) return b;
    ADD_FAILURE() << "no block of type " << Hex(type);
    return {};
  }

  // Where the two parameter pages of the bank in slot 0 landed.
  std::pair<std::uint32_t, std::uint32_t> ParameterPages() {
    // Expects a bank with one whole page of 0x10000 words and a shorter second one. With two whole
    // pages the table alone could not tell which is page 0.
    std::vector<TableBlock> pages;
    for (const TableBlock& b : Table())
      if (b.type == 0x0010) pages.push_back(b);
    EXPECT_FALSE(pages.empty());
    if (pages.size() == 1) {
      // Side by side: page 0 is the whole page at the page-aligned end.
      const TableBlock& b = pages[0];
      // When the shared block starts on a page boundary, page 0 comes first. Otherwise page 0 is
      // its last 0x10000 words: a block from 0x2F8000 to 0x310000 has page 0 at 0x300000 and page
      // 1 at 0x2F8000.
      if ((b.start & 0xFFFF) == 0) return {b.start, b.start + 0x10000};
      return {b.end - 0x10000, b.start};
    }
    // With separate entries, page 0 is the one that fills a whole aligned page. The order of the
    // entries says nothing, so both are tried.
    if (pages[0].end - pages[0].start == 0x10000 &&
        (pages[0].start & 0xFFFF) == 0)
      return {pages[0].start, pages[1].start};
    return {pages[1].start, pages[0].start};
  }

  // The report must already hold "findings", since indexing a const json object does not create a
  // missing key.
  std::vector<std::string> Wheres(const json& report) {
    std::vector<std::string> wheres;
    for (const json& f : report["findings"]) wheres.push_back(f["where"]);
    return wheres;
  }

  // Place and address must match in the same finding. A finding whose address is null satisfies
  // only a call that asks for no address.
  static bool Has(const json& report, const std::string& where,
                  std::optional<std::uint32_t> address = std::nullopt) {
    for (const json& f : report["findings"]) {
      if (f["where"] != where) continue;
      if (!address || (!f["address"].is_null() && f["address"] == *address))
        return true;
    }
    return false;
  }
};

// A bank of four sample pieces (three whole ones and the 16-word last one),
// two parameter pages and several hundred relocations, loaded into a
// factory card.
class LoadedCardTest : public CardVerifyTest {
 protected:
  // The order is fixed: the load needs both the bank and an initialized card. A fatal failure here
  // makes gtest skip the test body, so the tests can rely on a loaded card.
  void SetUp() override {
    CardVerifyTest::SetUp();
    // Sizes are in bytes. 0x180000 bytes of samples are three pieces of 0x80000 bytes, or 0x40000
    // words. 0x30000 bytes of parameters are 0x18000 words: page 0 with 0x10000 and page 1 with
    // 0x8000.
    bank_ = Synth("bank.bnk", {"--seed", "11", "--samples", "0x180000",
                               "--params", "0x30000", "--relocations", "600",
                               "--programs", "40", "--seconds", "6"});
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_NO_FATAL_FAILURE(Load(bank_));
  }
  std::string bank_;
};

TEST_F(CardVerifyTest, FactoryCardIsCleanWithANoteAndUntouched) {
  ASSERT_NO_FATAL_FAILURE(Init());
  // Taken after Init and compared only after both verify runs, so it covers the JSON and the text
  // form alike.
  const std::string before = ReadWhole(ImagePath());
  Verified v = Verify();
  EXPECT_EQ(v.status, 0) << v.report.dump(2);
  EXPECT_TRUE(v.report["clean"]);
  EXPECT_TRUE(v.report["findings"].empty());
  // Fatal, because the next check indexes the first note.
  ASSERT_EQ(v.report["notes"].size(), 1u);
  EXPECT_THAT(v.report["notes"][0].get<std::string>(),
              HasSubstr("factory state"));
  ProcessResult text = CardTool("verify", kCard);
  EXPECT_EQ(text.exitStatus, 0);
  EXPECT_THAT(text.out, HasSubstr("card card: no findings"));
  // Reading leaves no trace: the image, trace included, is as it was.
  EXPECT_TRUE(ReadWhole(ImagePath()) == before);
}

TEST_F(LoadedCardTest, LoadedCardIsCleanWithItsOwnBankOnly) {
  const std::string before = ReadWhole(ImagePath());
  // The first run shows that the structure alone passes; the second adds the bank's data and must
  // also say which slot the bank was recognized in.
  Verified alone = Verify();
  EXPECT_EQ(alone.status, 0) << alone.report.dump(2);
  Verified withBank = Verify(bank_);
  EXPECT_EQ(withBank.status, 0) << withBank.report.dump(2);
  EXPECT_THAT(withBank.report["notes"].dump(), HasSubstr("slot 0"));
  EXPECT_TRUE(ReadWhole(ImagePath()) == before);

  // Another bank of the same sizes but other data is not on the card.
  std::string other =
      Synth("other.bnk",
            {"--seed", "12", "--samples", "0x180000", "--params", "0x30000",
             "--relocations", "600", "--programs", "40", "--seconds", "6"});
  // Only the seed differs, so the table fits this bank just as well. The findings can come only
  // from comparing data.
  Verified wrong = Verify(other);
  EXPECT_EQ(wrong.status, 1);
  std::vector<std::string> wheres = Wheres(wrong.report);
  EXPECT_THAT(wheres, ::testing::Contains("sample piece 0"));
  EXPECT_THAT(wheres, ::testing::Contains("parameter page 0"));
}

TEST_F(LoadedCardTest, EveryChangedWordIsFoundAtItsAddress) {
  const BankLayout bank(bank_);
  // Relocation offsets count from the start of the file, so this is subtracted to get positions in
  // the parameter data.
  const std::uint64_t para = bank.chunks.at("PARA").body;
  const auto [page0, page1] = ParameterPages();
  const std::uint32_t midi = MemMapAdd() + kControlWords;
  std::optional<std::uint32_t> ma2PageWord, page1OffsetWord, phiEndWord;
  for (const BankLayout::Relocation& r : bank.relocations) {
    // Index of the entry's word within the parameter data. A byte distance of 0x20000 gives
    // 0x10000, the first word of page 1.
    std::uint64_t w = (r.offset - para) / 2;
    // For this kind the word tested lies two after the entry's own. The bound keeps it in page 0,
    // because the two pages need not follow each other on the card.
    if (r.kind == 1 && w + 2 < 0x10000 && !ma2PageWord)
      ma2PageWord = page0 + w + 2;
    if (r.kind == 3 && w + 1 < 0x10000 && !phiEndWord)
      phiEndWord = page0 + w + 1;
    // Page 1 is addressed from its own start, so the 0x10000 words of page 0 come off the index
    // first.
    if (r.kind == 0 && w >= 0x10000 && !page1OffsetWord)
      page1OffsetWord = page1 + (w - 0x10000);
  }
  // Makes sure the 600 relocations supplied each kind wanted, before the optionals are
  // dereferenced.
  ASSERT_TRUE(ma2PageWord && page1OffsetWord && phiEndWord);
  const TableBlock piece0 = BlockOfType(0x0011);
  // The top four bits of the type hold the piece number, here 3, and the low byte 0x11 marks
  // sample data. Piece 0 of the same slot is therefore 0x0011.
  const TableBlock last = BlockOfType(0x3011);  // 16 words past the data
  ASSERT_EQ(last.end - last.start, 16u);

  struct Case {
    const char* what;
    std::uint32_t address;
    std::string where;
  };
  const std::vector<Case> cases = {
      {"a sample word", piece0.start + 0x1234, "sample piece 0"},
      {"the last word reserved after the sample data", last.end - 1,
       "sample piece 3"},
      {"a page word written by a Ma2Page entry", *ma2PageWord,
       "parameter page 0"},
      {"the high word of a MbPhiEnd entry", *phiEndWord, "parameter page 0"},
      {"a word of page 1 moved by its offset in the page", *page1OffsetWord,
       "parameter page 1"},
      {"the MIDI mapping table's length", midi, "midi[0]"},
      {"a page word of the MIDI mapping table", midi + 1, "midi[1]"},
      {"program 5's pointer", midi + 17 + 5, "midi[22]"},
  };
  const std::string image = ReadWhole(ImagePath());
  // Each case starts from the saved image, so the finding it expects can come only from its own
  // change. The temporary stream is closed at the end of its statement, before SetWord opens the
  // card.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(ImagePath(), std::ios::binary | std::ios::trunc) << image;
    // XOR flips one bit in each byte, so the word is certain to differ whatever it held before.
    SetWord(c.address, Word(c.address) ^ 0x0101);
    Verified v = Verify(bank_);
    EXPECT_EQ(v.status, 1) << v.report.dump(2);
    EXPECT_TRUE(Has(v.report, c.where, c.address)) << v.report.dump(2);
  }
}

TEST_F(LoadedCardTest, RecordsOutsideTheirPageAndWrongPagesAreFound) {
  const std::uint32_t midi = MemMapAdd() + kControlWords;
  // Word 0 of the table is its length in words, so this reads the whole table in one go. The
  // indexes below count from its start, as the "midi[n]" of a finding does.
  const std::vector<std::uint16_t> table = Words(midi, Word(midi));
  // The records of the second list (3 words) and of the program sub-lists
  // (2 words), each as its first word and its page reference.
  struct Record {
    // All positions are indexes into the table. word is where findings place the record, pageRef
    // is the high byte of its reference word, and offsetWord holds the low 16 bits of the card
    // address it points to.
    std::uint32_t word;
    int pageRef;
    std::uint32_t offsetWord;
  };
  std::vector<Record> records;
  // The list starts at 145, right after the 128 program pointers at 17 to 144. at() throws if the
  // closing 0xFFFF is missing, so the loop cannot run past the table.
  for (std::uint32_t w = 145; table.at(w) != 0xFFFF; w += 3)
    records.push_back({w, table[w + 1] >> 8, w + 2});
  // A program pointer holds the low 16 bits of a card address. Subtracting the table's start
  // modulo 0x10000 gives the index: with the table at 0x2000E8, a pointer of 0x0200 leads to word
  // 0x118, or 280. Programs may share a sub-list, in which case its records are collected more
  // than once.
  for (int p = 0; p < 128; ++p)
    for (std::uint32_t w = static_cast<std::uint16_t>(table[17 + p] - midi);
         table.at(w) != 0xFFFF; w += 2)
      records.push_back({w, table[w] >> 8, w + 1});
  ASSERT_FALSE(records.empty());
  auto onPage1 = std::find_if(records.begin(), records.end(),
                              [](const Record& r) { return r.pageRef == 1; });
  ASSERT_NE(onPage1, records.end());
  const auto [page0, page1] = ParameterPages();
  const std::string image = ReadWhole(ImagePath());

  // An offset just past the end of page 1 (0x8000 words).
  SetWord(midi + onPage1->offsetWord,
          static_cast<std::uint16_t>((page1 + 0x8000) & 0xFFFF));
  // The bounds come from the card's own table, so no bank is passed. With page 1 at 0x2F8000, the
  // word written is the low half of 0x300000, which is 0. The finding is expected at the record's
  // first word, not at the word that was changed.
  Verified past = Verify();
  EXPECT_EQ(past.status, 1);
  EXPECT_TRUE(Has(past.report, "midi[" + std::to_string(onPage1->word) + "]",
                  midi + onPage1->word))
      << past.report.dump(2);
  std::ofstream(ImagePath(), std::ios::binary | std::ios::trunc) << image;

  // A page reference of a slot that holds no bank.
  const Record& first = records.front();
  // The reference word precedes the offset word in both record forms: it is the second of three
  // words in the one and the first of two in the other.
  const std::uint32_t refWord = first.offsetWord - 1;
  // Replaces only the high byte, so 0x0123 would become 0x0623. The low byte is kept, which leaves
  // the page reference as the one thing wrong.
  SetWord(midi + refWord,
          static_cast<std::uint16_t>((table[refWord] & 0xFF) | (6 << 8)));
  Verified empty = Verify();
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(Has(empty.report, "midi[" + std::to_string(first.word) + "]",
                  midi + first.word))
      << empty.report.dump(2);
}

// A card whose control area has no free room after it: the load moves the
// control area, tells the card, and frees the old place. The checker follows
// MemMapAdd to the new place.
TEST_F(CardVerifyTest, LoadThatMovesTheControlAreaIsClean) {
  const std::string bank =
      Synth("moved.bnk",
            {"--seed", "9", "--samples", "0x90000", "--params", "0x1000"});
  // The control area fills 0x200000 to 0x2000E8, and a type 2 block takes the words from there to
  // 0x210000. The only free block, type 1, runs from 0x210000 to the end of memory.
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
  ASSERT_NO_FATAL_FAILURE(Load(bank));
  // Without a real move the rest of the test would prove nothing, so this is fatal.
  ASSERT_NE(MemMapAdd(), 0x200000u);
  Verified v = Verify(bank);
  EXPECT_EQ(v.status, 0) << v.report.dump(2);
  // Asks only that some free block covers the old address. The freed words may have joined a free
  // neighbour, so an exact start would be too strict.
  bool oldPlaceFree = false;
  for (const TableBlock& b : Table())
    oldPlaceFree = oldPlaceFree ||
                   (b.type == 1 && b.start <= 0x200000 && 0x200000 < b.end);
  EXPECT_TRUE(oldPlaceFree);

  // The page word of the bank's page 0 is checked at the new place.
  const std::uint32_t midi = MemMapAdd() + kControlWords;
  SetWord(midi + 1, Word(midi + 1) ^ 0x0001);
  Verified moved = Verify(bank);
  EXPECT_EQ(moved.status, 1);
  EXPECT_TRUE(Has(moved.report, "midi[1]", midi + 1)) << moved.report.dump(2);
}

// Two whole parameter pages side by side share one table entry, and either
// half could be page 0 as far as the table says: the checker tells them
// apart by their data.
TEST_F(CardVerifyTest, TwoWholeParameterPagesInOneEntryAreToldApart) {
  // 0x40000 bytes of parameters are 0x20000 words, exactly two whole pages.
  const std::string bank =
      Synth("pages.bnk",
            {"--seed", "4", "--samples", "0x100000", "--params", "0x40000"});
  ASSERT_NO_FATAL_FAILURE(Init());
  ASSERT_NO_FATAL_FAILURE(Load(bank));
  const TableBlock pages = BlockOfType(0x0010);
  ASSERT_EQ(pages.end - pages.start, 0x20000u);
  // A clean result first, so that the single finding at the end can only stem from the word
  // changed below.
  ASSERT_EQ(Verify(bank).status, 0);

  // A word of the bank's page 1 that no relocation touches, found in one half.
  const BankLayout layout(bank);
  // Pages are 0x10000 words, so page 1 starts 0x20000 bytes into the parameter data.
  const std::uint64_t page1 = layout.chunks.at("PARA").body + 0x20000;
  std::set<std::uint64_t> touched;
  // Counts three words from each entry's offset as touched, enough for the multi-word kinds.
  // Entries well before page 1 wrap to huge unsigned values, far from any word tried below.
  for (const BankLayout::Relocation& r : layout.relocations)
    for (std::uint64_t w = 0; w < 3; ++w)
      touched.insert((r.offset - page1) / 2 + w);
  std::uint32_t word = 0x1234;
  while (touched.count(word)) ++word;
  std::optional<std::uint32_t> address;
  // The half whose data matches the bank at this word and the next is page 1. The index counts
  // words on the card but is doubled for the byte position in the bank.
  for (std::uint32_t half : {pages.start, pages.start + 0x10000})
    if (Word(half + word) == layout.Word(page1 + 2 * word) &&
        Word(half + word + 1) == layout.Word(page1 + 2 * word + 2))
      address = half + word;
  ASSERT_TRUE(address);
  SetWord(*address, Word(*address) ^ 0x4000);
  Verified v = Verify(bank);
  EXPECT_EQ(v.status, 1);
  EXPECT_TRUE(Has(v.report, "parameter page 1", *address)) << v.report.dump(2);
  // Exactly one finding shows that the halves were paired correctly. With the pages swapped, both
  // would differ from the bank.
  EXPECT_EQ(v.report["findings"].size(), 1u) << v.report.dump(2);
}

// Seventeen and more sample pieces: piece 16 shares its kind word with
// piece 0 and piece 17 with piece 1, and the pieces land from the top of
// memory down, so neither table order nor address order says which is which.
TEST_F(CardVerifyTest, PiecesThatShareAKindAreToldApart) {
  // 0x900000 bytes hold 18 whole pieces of 0x80000 bytes, numbered 0 to 17. The type has four bits
  // for the piece number, so 16 wraps to 0 and 17 to 1.
  const std::string bank =
      Synth("big.bnk", {"--seed", "5", "--samples", "0x900000", "--params",
                        "0x20000", "--relocations", "2000"});
  // The samples alone need 0x480000 words, more than the 0x400000 words of the hand-written cards
  // in these tests.
  ASSERT_NO_FATAL_FAILURE(Init({"--memory", "0x800000"}));
  ASSERT_NO_FATAL_FAILURE(Load(bank));
  Verified clean = Verify(bank);
  ASSERT_EQ(clean.status, 0) << clean.report.dump(2);

  // Find piece 16 by its data: one of the two units of kind 0x0011.
  const BankLayout layout(bank);
  const std::uint64_t piece16 = layout.chunks.at("SAMP").body + 16ull * 0x80000;
  // Neighbouring pieces of one kind may share a table entry, so each block is cut into units of
  // 0x40000 words. An entry of 0x80000 words gives two.
  std::vector<TableBlock> units;
  for (const TableBlock& b : Table())
    if (b.type == 0x0011)
      for (std::uint32_t at = b.start; at < b.end; at += 0x40000)
        units.push_back({b.index, b.type, at, at + 0x40000});
  ASSERT_EQ(units.size(), 2u);
  std::optional<std::uint32_t> found;
  for (const TableBlock& u : units) {
    // The first 64 words are enough to tell the two candidates apart, which saves comparing whole
    // pieces.
    const std::vector<std::uint16_t> words = Words(u.start, 64);
    bool same = true;
    for (std::uint32_t i = 0; i < 64 && same; ++i)
      same = words[i] == layout.Word(piece16 + 2ull * i);
    if (same) found = u.start;
  }
  ASSERT_TRUE(found);
  SetWord(*found + 77, Word(*found + 77) ^ 0x8000);
  Verified v = Verify(bank);
  EXPECT_EQ(v.status, 1);
  EXPECT_TRUE(Has(v.report, "sample piece 16", *found + 77))
      << v.report.dump(2);
  // A finding for piece 0 would mean the checker had matched the two units the wrong way round.
  EXPECT_FALSE(Has(v.report, "sample piece 0")) << v.report.dump(2);
}

// Tables that kestrun-card init takes as given and the synthesizer could not
// use, each with the entry or slot that the finding must name.
TEST_F(CardVerifyTest, BadTablesAreFoundAtTheirEntry) {
  const std::uint32_t M = 0x400000;
  auto entry = [](int type, std::uint32_t address) {
    return json{{"type", type}, {"address", address}};
  };
  // Wraps the entries under test in a valid frame. Three entries come before them, so the first
  // one given is table[3] and the second table[4], which is how the expected places below are
  // counted.
  auto table = [&](std::vector<json> middle) {
    std::vector<json> t = {entry(0, M), entry(2, 0), entry(3, 0x200000)};
    t.insert(t.end(), middle.begin(), middle.end());
    t.push_back(entry(kEnd, M));
    return t;
  };
  // A non-zero priority is what marks a slot as used, so this makes one slot used and leaves the
  // other seven empty.
  auto banks = [](int used) {
    json b = json::array();
    for (int s = 0; s < 8; ++s)
      b.push_back({{"prioFirst", s == used ? 5 : 0},
                   {"prioSecond", 0},
                   {"priority", 0}});
    return b;
  };
  // where must match exactly, while says need only occur in the message. Further findings are
  // allowed, since one bad entry can upset several rules.
  struct Case {
    const char* what;
    json layout;
    std::string where;
    std::string says;
  };
  // The addresses carry the error. A control area from 0x200000 to 0x2000E7 has 231 words, one too
  // few, and 0x500000 lies past the 0x400000 words of memory. In the last case the two sample
  // blocks have 256 words each, and the finding falls on the second, the fourth entry given, so
  // table[6].
  const std::vector<Case> cases = {
      {"addresses that descend",
       {{"memorySize", M},
        {"memMapAdd", 0x200000},
        {"table", table({entry(1, 0x2000E8), entry(2, 0x100000)})}},
       "table[4]",
       "not above"},
      {"a memory size that is not the card's",
       {{"memorySize", M},
        {"memMapAdd", 0x200000},
        {"table",
         [&] {
           // Entry 0 holds the memory size, so changing its address makes the table disagree with
           // the card while the blocks stay as they were.
           auto t = table({entry(1, 0x2000E8)});
           t[0]["address"] = 0x300000;
           return t;
         }()}},
       "table[0]",
       "memory size"},
      {"no control area at MemMapAdd",
       {{"memorySize", M},
        {"memMapAdd", 0x200000},
        {"table",
         [&] {
           // Entry 2 is the control area. Giving it type 2 leaves a block at MemMapAdd that is not
           // one.
           auto t = table({entry(1, 0x2000E8)});
           t[2]["type"] = 2;
           return t;
         }()}},
       "table[2]",
       "not the control area"},
      {"a control area of 231 words",
       {{"memorySize", M},
        {"memMapAdd", 0x200000},
        {"table", table({entry(1, 0x2000E7)})}},
       "table[2]",
       "231 words"},
      {"a block beyond memory",
       {{"memorySize", M},
        {"memMapAdd", 0x200000},
        {"table", table({entry(1, 0x2000E8), entry(2, 0x500000)})}},
       "table[4]",
       "outside"},
      {"a second control area",
       {{"memorySize", M},
        {"memMapAdd", 0x200000},
        {"table",
         table({entry(1, 0x2000E8), entry(3, 0x300000), entry(1, 0x3000E8)})}},
       "table[4]",
       "away from MemMapAdd"},
      {"a used slot without parameter pages",
       {{"memorySize", M},
        {"memMapAdd", 0x200000},
        {"banks", banks(1)},
        {"table", table({entry(1, 0x2000E8)})}},
       "slot 1",
       "no parameter page"},
      {"a parameter page of an empty slot",
       {{"memorySize", M},
        {"memMapAdd", 0x200000},
        {"table", table({entry(1, 0x2000E8), entry(0x0310, 0x300000),
                         entry(1, 0x310000)})}},
       "table[4]",
       "holds no bank"},
      {"a parameter page of slot 8",
       {{"memorySize", M},
        {"memMapAdd", 0x200000},
        {"table", table({entry(1, 0x2000E8), entry(0x0810, 0x300000),
                         entry(1, 0x310000)})}},
       "table[4]",
       "slot 8"},
      {"a MIDI mapping block without its reserve",
       {{"memorySize", M},
        {"memMapAdd", 0x200000},
        {"table", table({entry(4, 0x2000E8), entry(1, 0x200300)})}},
       "table[4]",
       "reserve"},
      {"a bank but no MIDI mapping table",
       {{"memorySize", M},
        {"memMapAdd", 0x200000},
        {"banks", banks(0)},
        {"table", table({entry(1, 0x2000E8), entry(0x0010, 0x210000),
                         entry(1, 0x220000)})}},
       "table[3]",
       "cannot reach"},
      {"two short sample pieces in one slot",
       {{"memorySize", M},
        {"memMapAdd", 0x200000},
        {"banks", banks(0)},
        {"table", table({entry(1, 0x2000E8), entry(0x0010, 0x300000),
                         entry(0x0011, 0x310000), entry(0x1011, 0x310100),
                         entry(1, 0x310200)})}},
       "table[6]",
       "last piece"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Writes the card anew for each case, so nothing carries over from the table before.
    ASSERT_NO_FATAL_FAILURE(InitTable(c.layout));
    Verified v = Verify();
    EXPECT_EQ(v.status, 1);
    bool found = false;
    for (const json& f : v.report["findings"])
      found = found || (f["where"] == c.where &&
                        f["message"].get<std::string>().find(c.says) !=
                            std::string::npos);
    EXPECT_TRUE(found) << v.report.dump(2);
  }
}

TEST_F(CardVerifyTest, TableWithoutEndMarkerAndUnreadableInputs) {
  ASSERT_NO_FATAL_FAILURE(Init());
  const std::uint32_t map = MemMapAdd();
  // Goes through all 64 entries and does not stop at the first marker, because a second 0xFFFF
  // further on would still end the table. The finding then concerns the table as a whole and is
  // placed at its first word.
  for (int i = 0; i < 64; ++i)
    if (Word(map + 3 * i) == kEnd) SetWord(map + 3 * i, 1);
  Verified v = Verify();
  EXPECT_EQ(v.status, 1);
  EXPECT_TRUE(Has(v.report, "table", map)) << v.report.dump(2);

  // Status 2 means that the check could not be made, as opposed to 1 for findings: a card that
  // does not exist, a card name with a path in it, and a bank that is missing.
  EXPECT_EQ(CardTool("verify", "no-such-card").exitStatus, 2);
  EXPECT_EQ(CardTool("verify", "../card").exitStatus, 2);
  EXPECT_EQ(CardTool("verify", kCard, {"--bank", folder_.File("missing.bnk")})
                .exitStatus,
            2);
}

// The map: well-formed SVG (xmllint), and one <path class="block"> per
// block of the table with its index, type and extent, a block over several
// pages drawn as one rectangle per page row.
TEST_F(LoadedCardTest, MapHasOneShapePerBlock) {
  const std::string svg = folder_.File("map.svg");
  ProcessResult drawn = CardTool("map", kCard, {"-o", svg});
  ASSERT_EQ(drawn.exitStatus, 0) << drawn.err;
  ProcessResult lint = RunProcess({"/usr/bin/xmllint", "--noout", svg}, {});
  EXPECT_EQ(lint.exitStatus, 0) << lint.err;
  // Counts elements independently of the regular expression below. The spaces added around the
  // class list make "block" match only as a whole word, so a class such as "blocks" would not
  // count.
  ProcessResult count = RunProcess(
      {"/usr/bin/xmllint", "--xpath",
       "count(//*[contains(concat(' ', @class, ' '), ' block ')])", svg},
      {});
  const std::vector<TableBlock> blocks = Table();
  EXPECT_EQ(count.out, std::to_string(blocks.size()) + "\n");

  const std::string text = ReadWhole(svg);
  // Expects the attributes in this fixed order. The groups are the classes, index, type, start,
  // end and path data.
  std::regex shape(
      "<path class=\"block ([a-z0-9 ]+)\"[^>]* data-block=\"(\\d+)\" "
      "data-type=\"(0x[0-9a-f]+)\" data-start=\"(0x[0-9a-f]+)\" "
      "data-end=\"(0x[0-9a-f]+)\" d=\"([^\"]*)\"");
  // The matches hold iterators into text, which must therefore stay alive and unchanged while they
  // are used. Keying by index merges duplicates, so the size check below also catches a block
  // drawn twice in place of another.
  std::map<int, std::smatch> shapes;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), shape);
       it != std::sregex_iterator(); ++it)
    shapes[std::stoi((*it)[2])] = *it;
  ASSERT_EQ(shapes.size(), blocks.size());
  for (const TableBlock& b : blocks) {
    SCOPED_TRACE(b.index);
    ASSERT_TRUE(shapes.count(b.index));
    const std::smatch& m = shapes[b.index];
    EXPECT_EQ(m[3].str(), Hex(b.type, 4));
    EXPECT_EQ(m[4].str(), Hex(b.start));
    EXPECT_EQ(m[5].str(), Hex(b.end));
    const std::string d = m[6].str();
    // Number of 0x10000-word rows the block touches. From 0x2F8000 to 0x310000 that is 0x30 - 0x2F
    // + 1 = 2. The 1 is taken off end because a block that stops on a boundary does not reach the
    // next row.
    const std::size_t rows = (b.end - 1) / 0x10000 - b.start / 0x10000 + 1;
    // Each rectangle in the path data starts with its own M command, so counting them counts the
    // rows drawn.
    EXPECT_EQ(static_cast<std::size_t>(std::count(d.begin(), d.end(), 'M')),
              rows);
  }
  EXPECT_THAT(text, HasSubstr("slot 0 sample pieces"));
  EXPECT_THAT(text, HasSubstr("slot 0 parameter pages"));
  EXPECT_THAT(text, HasSubstr("MIDI mapping table"));
}

TEST_F(CardVerifyTest,
       PlanShowsWhereTheLoadWillPutEveryBlockAndChangesNothing) {
  // 0x100000 bytes of samples are two whole pieces and the 16-word last one. 0x28000 bytes of
  // parameters are one whole page and 0x4000 words of a second. That makes the five lines expected
  // from the plan.
  const std::string bank =
      Synth("plan.bnk",
            {"--seed", "3", "--samples", "0x100000", "--params", "0x28000"});
  ASSERT_NO_FATAL_FAILURE(Init());
  const std::string copy = folder_.File("before.img");
  fs::copy_file(ImagePath(), copy);
  ProcessResult plan =
      BankTool({"plan", bank, "--card", kCard, "--devices", devices_});
  EXPECT_EQ(plan.exitStatus, 0) << plan.out << plan.err;
  // cmp exits with 0 only when the two files are identical byte for byte.
  EXPECT_EQ(RunProcess({"/usr/bin/cmp", copy, ImagePath()}, {}).exitStatus, 0);
  EXPECT_THAT(plan.out, HasSubstr("slot: 0\n"));
  EXPECT_THAT(plan.out, HasSubstr("control area: stays at 0x200000"));

  // Every block the plan names lands there when the bank is loaded.
  std::regex line(
      "  +\\d+  (0x[0-9a-f]{4})  (sample piece \\d+|parameter page \\d+) +"
      "(0x[0-9a-f]+) +(0x[0-9a-f]+)");
  // These matches point into plan.out, so plan must outlive them. The groups are the type, the
  // block's name and two numbers, the first of which is the address.
  std::vector<std::smatch> planned;
  for (auto it = std::sregex_iterator(plan.out.begin(), plan.out.end(), line);
       it != std::sregex_iterator(); ++it)
    planned.push_back(*it);
  ASSERT_EQ(planned.size(), 5u) << plan.out;  // 3 pieces, 2 pages
  ASSERT_NO_FATAL_FAILURE(Load(bank));
  const std::vector<TableBlock> blocks = Table();
  for (const std::smatch& p : planned) {
    SCOPED_TRACE(p[2].str());
    const std::uint16_t kind =
        static_cast<std::uint16_t>(std::stoul(p[1], nullptr, 16));
    const std::uint32_t at =
        static_cast<std::uint32_t>(std::stoul(p[3], nullptr, 16));
    // Tests that the planned address lies inside a block of that type, not that the block starts
    // there, because neighbours of one type can share a table entry.
    bool inside = false;
    for (const TableBlock& b : blocks)
      inside = inside || (b.type == kind && b.start <= at && at < b.end);
    EXPECT_TRUE(inside);
  }

  // A second bank after that one: nothing is loaded, and plan names the way
  // out.
  fs::copy_file(ImagePath(), copy, fs::copy_options::overwrite_existing);
  // The copy was renewed after the load, so the comparison at the end is against the loaded card
  // and shows that a refused plan changes nothing either.
  ProcessResult again =
      BankTool({"plan", bank, "--card", kCard, "--devices", devices_});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_THAT(again.out, HasSubstr("nothing would be loaded: a MIDI mapping "
                                   "table already follows the control area"));
  EXPECT_THAT(again.out, HasSubstr("'kestrun-card unload " +
                                   std::string(kCard) + "' removes it"));
  EXPECT_EQ(RunProcess({"/usr/bin/cmp", copy, ImagePath()}, {}).exitStatus, 0);
}

TEST_F(CardVerifyTest, PlanOnAFullCardNamesTheLoadsFailure) {
  const std::string bank = Synth("full.bnk", {"--samples", "0"});
  // A non-zero prioFirst in all eight slots is enough to make the card count as full, although the
  // table below holds no bank data.
  json banks = json::array();
  for (int s = 0; s < 8; ++s)
    banks.push_back({{"prioFirst", s + 1}, {"prioSecond", 0}, {"priority", 0}});
  ASSERT_NO_FATAL_FAILURE(
      InitTable({{"memorySize", 0x400000},
                 {"memMapAdd", 0x200000},
                 {"banks", banks},
                 {"table",
                  {{{"type", 0}, {"address", 0x400000}},
                   {{"type", 2}, {"address", 0}},
                   {{"type", 3}, {"address", 0x200000}},
                   {{"type", 1}, {"address", 0x2000E8}},
                   {{"type", kEnd}, {"address", 0x400000}}}}}));
  const std::string copy = folder_.File("before.img");
  fs::copy_file(ImagePath(), copy);
  ProcessResult plan =
      BankTool({"plan", bank, "--card", kCard, "--devices", devices_});
  EXPECT_EQ(plan.exitStatus, 1);
  EXPECT_THAT(plan.out, HasSubstr("message: 8 Sound Bank already in card!\n"));
  EXPECT_THAT(plan.out, HasSubstr("with \"8 Sound Bank already in card!\""));
  // The list of blocks must be absent, since the load would stop before it placed any.
  EXPECT_EQ(plan.out.find("blocks, in upload order"), std::string::npos);
  EXPECT_EQ(RunProcess({"/usr/bin/cmp", copy, ImagePath()}, {}).exitStatus, 0);
}

// A bank path that names a folder: kestrun refuses it before it resets the
// synthesizer, and plan, running kestrun's own sequence, stops there too.
TEST_F(CardVerifyTest, PlanOfAFolderStopsWhereKestrunStops) {
  ASSERT_NO_FATAL_FAILURE(Init());
  const std::string copy = folder_.File("before.img");
  fs::copy_file(ImagePath(), copy);
  // The text is built once and expected from both tools: first in the plan, then on the error
  // output of a real run. This ties the plan's prediction to what kestrun does.
  const std::string message =
      "Error file " + folder_.path() + "  :  Is a directory";
  ProcessResult plan = BankTool(
      {"plan", folder_.path(), "--card", kCard, "--devices", devices_});
  EXPECT_EQ(plan.exitStatus, 1) << plan.out << plan.err;
  EXPECT_THAT(plan.out, HasSubstr("message: " + message + "\n"));
  EXPECT_THAT(plan.out,
              HasSubstr("stop in its opening of the bank file with \"" +
                        message + "\""));
  EXPECT_EQ(RunProcess({"/usr/bin/cmp", copy, ImagePath()}, {}).exitStatus, 0);
  ProcessResult run = RunKestrun(folder_.path());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_THAT(run.err, HasSubstr("kestrun: " + message + "\n"));
}

TEST_F(CardVerifyTest, PlanRefusesACardInUseAndBadInput) {
  const std::string bank = Synth("busy.bnk", {"--samples", "0"});
  ASSERT_NO_FATAL_FAILURE(Init());
  {
    CardFileError error;
    // The exclusive hold lasts until the end of this scope. It must be gone before the checks that
    // follow, or the missing bank would give status 2 merely because the card was in use.
    std::unique_ptr<CardImage> held =
        CardImage::OpenExclusive(ImagePath(), &error);
    ASSERT_NE(held, nullptr);
    ProcessResult busy =
        BankTool({"plan", bank, "--card", kCard, "--devices", devices_});
    EXPECT_EQ(busy.exitStatus, 2);
    EXPECT_THAT(busy.err, HasSubstr("in use"));
  }
  EXPECT_EQ(BankTool({"plan", bank, "--card", "none", "--devices", devices_})
                .exitStatus,
            2);
  EXPECT_EQ(BankTool({"plan", folder_.File("none.bnk"), "--card", kCard,
                      "--devices", devices_})
                .exitStatus,
            2);
}

}  // namespace
}  // namespace kestrun
