// End-to-end tests of kestrun-bank: they run the built executable on bank
// files made here byte by byte (or by its own synth) and read what it prints.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/card_tool_fixture.h"
#include "tests/e2e_process.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// Reads in binary mode so that no byte is translated; a file that cannot be opened gives an empty
// string.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Low byte first whatever the host's byte order: 0x0100 becomes 00 01.
void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Little-endian like Put16: 0x12345678 becomes 78 56 34 12.
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Turns 16-bit words into file bytes, so word n of an IMAP list stands at byte 2 * n of its body;
// the fault offsets expected below rest on that.
Bytes Words(const std::vector<std::uint16_t>& words) {
  Bytes b;
  for (std::uint16_t w : words) Put16(b, w);
  return b;
}

// A bank file under construction: chunks in order, each body given as bytes
// followed by an optional run of zero bytes that is left as a hole in the
// file (so that a huge SAMP costs no disk and no time).
class BankImage {
 public:
  // Appends a chunk; `declared` overrides the size field.
  void Chunk(const std::string& id, const Bytes& body,
             std::uint64_t holeBytes = 0,
             std::optional<std::uint32_t> declared = std::nullopt) {
    // The first chunk of an id keeps the entry, so At, Body and SizeField point at it even after a
    // second chunk with the same id.
    if (!offsets_.count(id)) offsets_[id] = size_;
    Bytes header(id.begin(), id.end());
    // A declared size changes the field alone. The next chunk still starts right after the real
    // body and hole, which is how a test makes the field disagree with the layout.
    Put32(header, declared
                      ? *declared
                      : static_cast<std::uint32_t>(body.size() + holeBytes));
    Write(header);
    Write(body);
    // The hole is counted but not written: Save sets the file's length from size_, and the skipped
    // range reads back as zeros.
    size_ += holeBytes;
  }
  // Appends bytes with no header and no entry in offsets_, for a cut header or a hand-written
  // chunk at the end of the file.
  void Raw(const Bytes& bytes) { Write(bytes); }

  std::uint64_t size() const { return size_; }
  // at() throws std::out_of_range for an id that was never added, so cases that drop a chunk take
  // their offset from size() instead.
  std::uint64_t At(const std::string& id) const { return offsets_.at(id); }
  // A chunk is a four-character id, a four-byte size and the body, so the body starts 8 bytes
  // after the start of the id and the size field 4.
  std::uint64_t Body(const std::string& id) const { return At(id) + 8; }
  std::uint64_t SizeField(const std::string& id) const { return At(id) + 4; }

  // Must return void, because gtest's ASSERT macros leave the function with a plain return on
  // failure.
  void Save(const fs::path& path) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Setting the length first creates the holes, including one at the very end of the file, which
    // no pwrite would reach.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size_)), 0);
    for (const auto& [at, bytes] : pieces_) {
      // An empty body is a piece of no bytes, for which pwrite returns 0 and the comparison still
      // holds.
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(),
                         static_cast<off_t>(at)),
                static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
  }

 private:
  // Records the piece at the current end and moves the end, so pieces never overlap and Save could
  // write them in any order.
  void Write(const Bytes& bytes) {
    pieces_.emplace_back(size_, bytes);
    size_ += bytes.size();
  }
  std::uint64_t size_ = 0;
  std::vector<std::pair<std::uint64_t, Bytes>> pieces_;
  std::map<std::string, std::uint64_t> offsets_;
};

// One RLOC entry before it is encoded. The tests use kind 1 for Ma2Page, 2 for Ma2Loop, 3 for
// MbPhiEnd and 0 for BlockOffset.
struct Reloc {
  // Signed so that a case can point before the body, as -2 does.
  std::int64_t paraByte;  // offset relative to the PARA body
  std::uint8_t kind;
};

// The parts of a small hand-built bank; each test case changes some of them.
// The default is a clean bank: two program entries and one second-list
// entry, PRIO, 0x100 sample bytes (one piece), 32 parameter words and one
// relocation group plus a BlockOffset.
struct BankRecipe {
  // Entries of both lists are three words long, and 0xFFFF ends either list. The third words, 3,
  // 30 and 12, are offsets that stay below the 32 parameter words.
  Bytes imap = Words({5, 0x0000, 3, 9, 0x0000, 30, 0xFFFF,  // programs 5, 9
                      7, 0x0002, 12, 0xFFFF});              // keys 7 and 2
  std::uint64_t imapHole = 0;  // zero bytes after the lists
  std::optional<Bytes> prio;
  // No value means no SAMP chunk, while 0 still writes one, whose size then comes from sampHole.
  std::optional<std::uint32_t> sampBytes = 0x100;
  std::uint64_t sampHole = 0;
  std::optional<std::uint32_t> sampDeclared;
  Bytes para;
  std::uint64_t paraHole = 0;
  // The group is one Ma2Page, one Ma2Loop and two MbPhiEnd at rising offsets; the last entry
  // stands apart from it. Offsets are in bytes, so {14, 2} is word 7.
  std::vector<Reloc> rloc = {{8, 1}, {14, 2}, {18, 3}, {22, 3}, {40, 0}};
  std::optional<std::uint32_t> rlocDeclared;
  // Looked up for IMAP, PRIO, PARA and RLOC; SAMP is left out by resetting sampBytes.
  std::vector<std::string> omit;
  Bytes trailing;

  BankRecipe() {
    // Two 32-bit values and the 16-bit priority make the 10 bytes a PRIO needs.
    Bytes p;
    Put32(p, 0x12345678);
    Put32(p, 0x9ABCDEF0);
    Put16(p, 7);
    prio = p;
    // Word i starts as 0x100 + i. The body is 64 bytes, so 31 is the highest word a list entry may
    // name.
    for (int i = 0; i < 32; ++i)
      Put16(para, static_cast<std::uint16_t>(0x100 + i));
    SetWord(6, 0x0000);  // Ma2Page at word 4: word 6 names sample piece 0
    SetWord(8, 0x0011);  // Ma2Loop at word 7: its second word has bit 0 set
  }
  // Changes one word in place, low byte first. There is no range check: 2 * word + 1 must be below
  // para.size().
  void SetWord(std::size_t word, std::uint16_t v) {
    para[2 * word] = static_cast<std::uint8_t>(v & 0xFF);
    para[2 * word + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  bool Omitted(const std::string& id) const {
    for (const std::string& o : omit) {
      if (o == id) return true;
    }
    return false;
  }

  // Writes IMAP, PRIO, SAMP, PARA and RLOC in that order, then the trailing bytes. RLOC entries
  // hold absolute file offsets, so they can be computed only once the chunks before PARA are laid
  // out.
  BankImage Build() const {
    BankImage img;
    if (!Omitted("IMAP")) img.Chunk("IMAP", imap, imapHole);
    if (prio && !Omitted("PRIO")) img.Chunk("PRIO", *prio);
    if (sampBytes) {
      img.Chunk("SAMP", Bytes(*sampBytes, 0x5A), sampHole, sampDeclared);
    }
    // PARA's body starts 8 bytes past the current end. In the default bank the chunks before it
    // take 30, 18 and 264 bytes, so PARA is at 312, its body at 320, and the entry {8, 1} is
    // written as 328. The same number is used when PARA itself is omitted.
    std::uint64_t paraBody = img.size() + 8;
    if (!Omitted("PARA")) img.Chunk("PARA", para, paraHole);
    Bytes r;
    for (const Reloc& e : rloc) {
      // Added as signed 64-bit values so that a negative paraByte works: after the default chunks,
      // -2 gives 318.
      Put32(r, static_cast<std::uint32_t>(static_cast<std::int64_t>(paraBody) +
                                          e.paraByte));
      // The kind and a zero byte complete the 6 bytes of an entry.
      r.push_back(e.kind);
      r.push_back(0);
    }
    if (!Omitted("RLOC")) img.Chunk("RLOC", r, 0, rlocDeclared);
    img.Raw(trailing);
    return img;
  }
};

// The scratch folder is the shared end-to-end fixture's
// (tests/card_tool_fixture.h).
class KestrunBankTest : public CardToolTest {
 protected:
  fs::path Path(const std::string& name) const { return folder_.File(name); }

  // Runs `check --json` and returns its faults; the exit status must agree.
  nlohmann::json CheckFaults(const fs::path& bank) {
    const ProcessResult r = BankTool({"check", bank.string(), "--json"});
    // With exceptions turned off, text that is not JSON gives a discarded value, so the failure
    // can be reported together with the program's output.
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
    // The empty array keeps callers from indexing a discarded value; the test has already failed
    // by then.
    if (j.is_discarded()) return nlohmann::json::array();
    EXPECT_EQ(r.exitStatus, j["faults"].empty() ? 0 : 1) << r.out;
    return j["faults"];
  }

  // Runs `info --json` with any extra options. Tests use it on faulty banks too, such as a PARA of
  // more than two pages, and still expect exit status 0.
  nlohmann::json Info(const fs::path& bank,
                      std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"info", bank.string(), "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult r = BankTool(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
  }
};

// One line per fault, for failure messages; no faults give an empty string.
std::string Describe(const nlohmann::json& faults) {
  std::string s;
  for (const auto& f : faults) {
    s += "  " + f["code"].get<std::string>() + " @" +
         std::to_string(f["offset"].get<std::uint64_t>()) + ": " +
         f["message"].get<std::string>() + "\n";
  }
  return s;
}

// Code and offset must match in the same fault. Other faults in the list do not matter, so callers
// that need an exact set check its size as well.
bool HasFault(const nlohmann::json& faults, const std::string& code,
              std::uint64_t offset) {
  for (const auto& f : faults) {
    if (f["code"] == code && f["offset"] == offset) return true;
  }
  return false;
}

// ---------------------------------------------------------------- check

TEST_F(KestrunBankTest, CheckAcceptsTheCleanHandBuiltBank) {
  BankRecipe recipe;
  recipe.Build().Save(Path("clean.bnk"));
  const nlohmann::json faults = CheckFaults(Path("clean.bnk"));
  EXPECT_TRUE(faults.empty()) << Describe(faults);
  // The text form is run separately, since CheckFaults sees only the JSON.
  const ProcessResult text = BankTool({"check", Path("clean.bnk").string()});
  EXPECT_EQ(text.exitStatus, 0);
  EXPECT_THAT(text.out, HasSubstr("no faults found"));
}

// One row of the fault table: change spoils a fresh default recipe, and offset derives the
// expected place from the built image. Rows therefore hold no absolute file offsets and survive a
// change to the chunks around them.
struct FaultCase {
  const char* name;
  std::function<void(BankRecipe&)> change;
  const char* code;
  std::function<std::uint64_t(const BankImage&)> offset;
};

TEST_F(KestrunBankTest, CheckFindsEachFaultKindAtItsOffset) {
  // A missing chunk has no place of its own and is expected at the end of the file; the other
  // kinds point at the size field, list, word or entry that is wrong.
  const std::vector<FaultCase> cases = {
      {"missing IMAP", [](BankRecipe& s) { s.omit = {"IMAP"}; },
       "missing-chunk", [](const BankImage& b) { return b.size(); }},
      {"missing PRIO", [](BankRecipe& s) { s.omit = {"PRIO"}; },
       "missing-chunk", [](const BankImage& b) { return b.size(); }},
      {"missing PARA", [](BankRecipe& s) { s.omit = {"PARA"}; },
       "missing-chunk", [](const BankImage& b) { return b.size(); }},
      {"missing RLOC", [](BankRecipe& s) { s.omit = {"RLOC"}; },
       "missing-chunk", [](const BankImage& b) { return b.size(); }},
      {"PRIO of 12 bytes",
       [](BankRecipe& s) {
         // Two more bytes make the 10-byte body 12, and the size field follows the body.
         s.prio->push_back(0);
         s.prio->push_back(0);
       },
       "prio-size", [](const BankImage& b) { return b.SizeField("PRIO"); }},
      {"PRIO first value 0",
       [](BankRecipe& s) {
         // Clears the first 32-bit value alone; the other six bytes stay as they were.
         for (int i = 0; i < 4; ++i) (*s.prio)[i] = 0;
       },
       "prio-first-zero", [](const BankImage& b) { return b.Body("PRIO"); }},
      {"RLOC size not a multiple of 6",
       [](BankRecipe& s) { s.rlocDeclared = 5 * 6 - 1; }, "rloc-size",
       [](const BankImage& b) { return b.SizeField("RLOC"); }},
      {"RLOC entries out of order",
       [](BankRecipe& s) {
         // Offset 30 comes after 40, and the later entry is the one reported, 6 bytes into the
         // body.
         s.rloc = {{40, 0}, {30, 0}};
       },
       "rloc-order", [](const BankImage& b) { return b.Body("RLOC") + 6; }},
      {"RLOC entry before PARA",
       [](BankRecipe& s) {
         // Two bytes before the body is still inside PARA's own size field.
         s.rloc = {{-2, 0}};
       },
       "rloc-outside", [](const BankImage& b) { return b.Body("RLOC"); }},
      {"RLOC entry whose words run past PARA",
       [](BankRecipe& s) {
         // Kind 3 covers two words: the one at byte 62 is the last of PARA, and the next would be
         // at 64, past its end.
         s.rloc = {{62, 3}};
       },
       "rloc-outside", [](const BankImage& b) { return b.Body("RLOC"); }},
      {"RLOC entry on an odd byte",
       [](BankRecipe& s) {
         // The offset is inside PARA and the kind belongs to no group, so being odd is all that is
         // wrong with it.
         s.rloc = {{41, 0}};
       },
       "rloc-misaligned", [](const BankImage& b) { return b.Body("RLOC"); }},
      {"group out of order: Ma2Loop first",
       [](BankRecipe& s) {
         // No Ma2Page has opened a group, so the Ma2Loop is out of place although its offset is
         // good.
         s.rloc = {{14, 2}};
       },
       "rloc-group", [](const BankImage& b) { return b.Body("RLOC"); }},
      {"group out of order: third MbPhiEnd",
       [](BankRecipe& s) {
         // The default group already has its two MbPhiEnd. This one becomes entry 5, so the fault
         // is 30 bytes into the body.
         s.rloc.push_back({50, 3});
       },
       "rloc-group", [](const BankImage& b) { return b.Body("RLOC") + 5 * 6; }},
      {"group out of order: Ma2Page in an open group",
       [](BankRecipe& s) {
         // The group still lacks its two MbPhiEnd when entry 2 starts another.
         s.rloc = {{8, 1}, {14, 2}, {30, 1}};
       },
       "rloc-group", [](const BankImage& b) { return b.Body("RLOC") + 2 * 6; }},
      {"Ma2Loop without bit 0", [](BankRecipe& s) { s.SetWord(8, 0x0010); },
       "rloc-loop-bit", [](const BankImage& b) { return b.Body("PARA") + 16; }},
      {"Ma2Page names a piece the bank lacks",
       [](BankRecipe& s) { s.SetWord(6, 1 << 6); }, "rloc-piece",
       [](const BankImage& b) { return b.Body("PARA") + 12; }},
      {"Ma2Page without any sample data",
       [](BankRecipe& s) { s.sampBytes.reset(); }, "rloc-piece",
       [](const BankImage& b) { return b.Body("PARA") + 12; }},
      {"IMAP program list not ended",
       [](BankRecipe& s) {
         // The list breaks off two words into its second entry. The fault points at the start of
         // the list, not at the break.
         s.imap = Words({5, 0, 3, 9, 0});
       },
       "imap-unended", [](const BankImage& b) { return b.Body("IMAP"); }},
      {"IMAP second list not ended",
       [](BankRecipe& s) {
         // The first word ends an empty program list, so the second list starts at byte 2.
         s.imap = Words({0xFFFF, 7, 0, 12});
       },
       "imap-unended", [](const BankImage& b) { return b.Body("IMAP") + 2; }},
      {"IMAP page index beyond the bank's pages",
       [](BankRecipe& s) {
         // The bank has page 0 alone, and 0x0100 in the entry's second word asks for a page beyond
         // it.
         s.imap = Words({5, 0x0100, 3, 0xFFFF, 0xFFFF});
       },
       "imap-page", [](const BankImage& b) { return b.Body("IMAP") + 2; }},
      {"IMAP offset outside the page",
       [](BankRecipe& s) {
         // The page has 32 words, so 31 is the last valid offset and 32 the first bad one. It is
         // word 3 of the body, hence byte 6.
         s.imap = Words({0xFFFF, 7, 0, 32, 0xFFFF});
       },
       "imap-offset", [](const BankImage& b) { return b.Body("IMAP") + 6; }},
      {"IMAP program number above 127",
       [](BankRecipe& s) {
         s.imap = Words({200, 0, 3, 0xFFFF, 0xFFFF});
       },
       "imap-program", [](const BankImage& b) { return b.Body("IMAP"); }},
      {"PARA of more than two pages",
       [](BankRecipe& s) {
         // A page is 0x20000 bytes, so two pages end at 0x40000 and this total is one word over.
         s.paraHole = 0x40002 - s.para.size();
         s.rloc.clear();
       },
       "para-pages", [](const BankImage& b) { return b.SizeField("PARA"); }},
      {"PARA leaving page 1 empty",
       [](BankRecipe& s) { s.paraHole = 0x20001 - s.para.size(); },
       "para-empty-page",
       [](const BankImage& b) { return b.SizeField("PARA"); }},
      {"PARA of one byte",
       [](BankRecipe& s) {
         // One byte is not a whole parameter word. Relocations and list entries are dropped too,
         // because they would point outside so small a chunk.
         s.para.resize(1);
         s.rloc.clear();
         s.imap = Words({0xFFFF, 0xFFFF});
       },
       "para-small", [](const BankImage& b) { return b.SizeField("PARA"); }},
      {"more than 128 sample pieces",
       [](BankRecipe& s) {
         // The 128 full pieces of 0x80000 bytes are followed by one for the remainder, even when
         // that is empty, which makes 129.
         s.sampBytes = 0;
         s.sampHole = 128 * 0x80000;
       },
       "samp-pieces", [](const BankImage& b) { return b.SizeField("SAMP"); }},
      {"chunk size past the end of the file",
       [](BankRecipe& s) { s.rlocDeclared = 600; }, "chunk-past-end",
       [](const BankImage& b) { return b.SizeField("RLOC"); }},
      {"file ends inside a chunk header",
       [](BankRecipe& s) {
         // Five bytes cannot hold an 8-byte header; the fault is where they begin.
         s.trailing = {'J', 'U', 'N', 'K', 1};
       },
       "header-cut", [](const BankImage& b) { return b.size() - 5; }},
  };
  // Each row gets a fresh recipe. The file name is reused, and Save truncates the file, so nothing
  // of the previous row is left in it.
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    BankRecipe recipe;
    c.change(recipe);
    const BankImage img = recipe.Build();
    img.Save(Path("fault.bnk"));
    const nlohmann::json faults = CheckFaults(Path("fault.bnk"));
    // Only the expected fault is required, since one change can cause others: an RLOC size
    // declared as 29 also leaves the body's last byte stray after the chunk.
    EXPECT_TRUE(HasFault(faults, c.code, c.offset(img)))
        << "expected " << c.code << " @" << c.offset(img) << ", got:\n"
        << Describe(faults);
  }
}

// Every sample piece and parameter page takes an entry of the card's memory
// table. The hand-built bank has one parameter page; its sample data is a
// hole in the file. At most 60 blocks fit any card, 56 a factory card.
TEST_F(KestrunBankTest, CheckTellsBanksTheMemoryTableHasNoRoomFor) {
  struct Case {
    const char* name;
    std::uint64_t sampleBytes;
    const char* fault;    // in the message of table-entries, "" for none
    const char* warning;  // in the factory-table-entries warning, "" none
  };
  // Each full 0x80000 bytes of samples take a block, the rest takes one more, and so does each
  // parameter page: 0x2000000 bytes give 64 + 1 + 1 = 66. At 0x1d7ffe0 the count is 58 + 1 + 1 =
  // 60, and the last piece, 0x7ffe0 bytes plus 16 extra words, comes to exactly 0x80000 bytes.
  const Case cases[] = {
      {"32 MiB: 66 blocks", 0x2000000,
       "the bank's 66 blocks (65 sample pieces and 1 parameter page) cannot "
       "all be recorded in any card's memory table: of its 64 entries 5 are "
       "kept for the memory size, the end marker, the control area, the MIDI "
       "mapping table and its reserve, so at most 60 blocks fit, and every "
       "load fails with \"No more available bloc in memory blck table. Can't "
       "add new bloc.\"; at most 0x1d7ffe0 bytes of sample data can load "
       "beside 1 parameter page",
       ""},
      {"one block more than the bound", 0x1d80000, "61 blocks", ""},
      {"the bound: 60 blocks", 0x1d7ffe0, "", "60 blocks"},
      {"27.5 MiB: 57 blocks", 0x1b80000, "",
       "the bank's 57 blocks (56 sample pieces and 1 parameter page) are more "
       "than the 56 a factory card's memory table has room for, so a load "
       "into a factory card fails with \"No more available bloc in memory "
       "blck table. Can't add new bloc.\"; at most 0x1b7ffe0 bytes of sample "
       "data load into a factory card beside 1 parameter page"},
      {"the factory bound: 56 blocks", 0x1b7ffe0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BankRecipe recipe;
    recipe.sampBytes = 0;
    recipe.sampHole = c.sampleBytes;
    const BankImage img = recipe.Build();
    img.Save(Path("big.bnk"));
    const ProcessResult r =
        BankTool({"check", Path("big.bnk").string(), "--json"});
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out << r.err;
    // An empty string stands for none expected, so its first character decides. A warning alone
    // leaves the exit status at 0.
    EXPECT_EQ(r.exitStatus, *c.fault ? 1 : 0) << r.out;
    // A bank over the bound for any card gets the fault alone, without the factory warning as
    // well.
    EXPECT_EQ(j["faults"].size(), *c.fault ? 1u : 0u) << r.out;
    EXPECT_EQ(j["warnings"].size(), *c.warning ? 1u : 0u) << r.out;
    if (*c.fault) {
      EXPECT_EQ(j["faults"][0]["code"], "table-entries");
      EXPECT_EQ(j["faults"][0]["offset"], img.SizeField("SAMP"));
      EXPECT_THAT(j["faults"][0]["message"].get<std::string>(),
                  HasSubstr(c.fault));
    }
    if (*c.warning) {
      EXPECT_EQ(j["warnings"][0]["code"], "factory-table-entries");
      EXPECT_THAT(j["warnings"][0]["message"].get<std::string>(),
                  HasSubstr(c.warning));
      const ProcessResult plain = BankTool({"check", Path("big.bnk").string()});
      EXPECT_EQ(plain.exitStatus, 0);
      EXPECT_THAT(plain.out, HasSubstr(": warning: SAMP chunk of 0x"));
    }
  }
  // synth refuses the bank no card takes, with the same numbers.
  const ProcessResult refused = BankTool({"synth", "-o", Path("32.bnk").string(),
                                          "--samples", "32M", "--params", "64"});
  EXPECT_EQ(refused.exitStatus, 2);
  // Compared with the first row because the sizes agree: 32 MiB of samples and one 64-byte
  // parameter page. That row must stay first.
  EXPECT_THAT(refused.err, HasSubstr(cases[0].fault));
  EXPECT_FALSE(fs::exists(Path("32.bnk")));
}

// The largest IMAP body that could give a MIDI mapping table the card takes
// (0x8000 words, at least 2 for every 3 body words): 0x18004 bytes. A larger
// chunk is refused from its size field alone; a chunk of 1 GiB (a hole in the
// file) costs neither command its size in memory.
TEST_F(KestrunBankTest, ImapLargerThanAnyMidiTableIsNotRead) {
  // 0x18004 bytes are 49154 words: two end markers and 16384 entries of three words. At two table
  // words for each entry that gives 32768, which is 0x8000.
  constexpr std::uint64_t kLargestImap = 0x18004;
  struct Case {
    const char* name;
    std::uint64_t imapBytes;
    bool refused;
  };
  const Case cases[] = {
      {"largest table", kLargestImap, false},
      {"one byte more", kLargestImap + 1, true},
      {"1 GiB", std::uint64_t{1} << 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BankRecipe recipe;
    // Pads the 22 bytes of lists to the wanted size; the zeros come after the second end marker
    // and belong to no list.
    recipe.imapHole = c.imapBytes - recipe.imap.size();
    const BankImage img = recipe.Build();
    img.Save(Path("imap.bnk"));

    const ProcessResult check =
        BankTool({"check", Path("imap.bnk").string(), "--json"});
    const nlohmann::json j = nlohmann::json::parse(check.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << check.out << check.err;
    EXPECT_EQ(HasFault(j["faults"], "imap-size", img.SizeField("IMAP")),
              c.refused)
        << Describe(j["faults"]);
    // The size fault must be the only one: the lists inside a refused chunk are not judged.
    EXPECT_EQ(j["faults"].size(), c.refused ? 1u : 0u) << Describe(j["faults"]);
    EXPECT_EQ(check.exitStatus, c.refused ? 1 : 0);
    // The peak is in KiB, so the limit is 256 MiB, a quarter of the largest row; holding that
    // chunk in memory would exceed it.
    EXPECT_LT(check.peakKilobytes, 256 * 1024);

    const ProcessResult info =
        BankTool({"info", Path("imap.bnk").string(), "--json"});
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    const nlohmann::json described =
        nlohmann::json::parse(info.out, nullptr, false);
    ASSERT_FALSE(described.is_discarded()) << info.out;
    // info does not fail on a chunk it leaves unread: imap is null and imapNotRead gives the
    // reason.
    EXPECT_EQ(described["imap"].is_null(), c.refused);
    if (c.refused) {
      EXPECT_THAT(described["imapNotRead"].get<std::string>(),
                  HasSubstr("larger than any MIDI mapping table the card "
                            "takes (at most 0x18004 bytes)"));
    } else {
      EXPECT_EQ(described["imap"]["programCount"], 2);
      EXPECT_TRUE(described["imapNotRead"].is_null());
    }
    EXPECT_LT(info.peakKilobytes, 256 * 1024);
    const ProcessResult text = BankTool({"info", Path("imap.bnk").string()});
    // Checked both ways: the line must appear for a refused chunk and be absent for one that was
    // read.
    EXPECT_EQ(text.out.find("IMAP: not read: ") != std::string::npos, c.refused)
        << text.out;
  }
}

TEST_F(KestrunBankTest, CheckReportsEveryFaultAtOnceInOffsetOrder) {
  BankRecipe recipe;
  // Word 0 is a program above 127, word 1 a page the bank lacks, and word 6 the offset 99 in a
  // page of 32 words; hence bytes 0, 2 and 12 below.
  recipe.imap = Words({200, 0x0100, 3, 0xFFFF, 7, 0, 99, 0xFFFF});
  for (int i = 0; i < 4; ++i) (*recipe.prio)[i] = 0;
  recipe.SetWord(8, 0x0010);
  // The piece number starts at bit 6, so this names piece 5 of a bank that has only piece 0.
  recipe.SetWord(6, 5 << 6);
  // Entry 4 goes back from 22 to 18 and is a third MbPhiEnd; entry 5 goes back again and lies
  // before PARA. Each of these two thus yields two faults.
  recipe.rloc = {{8, 1}, {14, 2}, {18, 3}, {22, 3}, {18, 3}, {-4, 0}};
  recipe.trailing = {'X', 'Y'};
  const BankImage img = recipe.Build();
  img.Save(Path("many.bnk"));
  const nlohmann::json faults = CheckFaults(Path("many.bnk"));

  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"imap-program", img.Body("IMAP")},
      {"imap-page", img.Body("IMAP") + 2},
      {"imap-offset", img.Body("IMAP") + 12},
      {"prio-first-zero", img.Body("PRIO")},
      {"rloc-piece", img.Body("PARA") + 12},
      {"rloc-loop-bit", img.Body("PARA") + 16},
      {"rloc-group", img.Body("RLOC") + 4 * 6},
      {"rloc-order", img.Body("RLOC") + 4 * 6},
      {"rloc-order", img.Body("RLOC") + 5 * 6},
      {"rloc-outside", img.Body("RLOC") + 5 * 6},
      {"header-cut", img.size() - 2},
  };
  for (const auto& [code, offset] : expected) {
    EXPECT_TRUE(HasFault(faults, code, offset))
        << code << " @" << offset << " missing from:\n"
        << Describe(faults);
  }
  // The expected pairs are distinct, so finding each of them and an equal count proves that
  // nothing else was reported.
  EXPECT_EQ(faults.size(), expected.size()) << Describe(faults);
  for (std::size_t i = 1; i < faults.size(); ++i) {
    // Equal offsets are allowed, because two faults of one RLOC entry share its offset.
    EXPECT_LE(faults[i - 1]["offset"], faults[i]["offset"]);
  }

  const ProcessResult text = BankTool({"check", Path("many.bnk").string()});
  EXPECT_EQ(text.exitStatus, 1);
  // The message prints absolute file offsets in hex, and those move with the layout, so the
  // expected text is formatted from the image.
  EXPECT_THAT(text.out, HasSubstr("RLOC entry 4 out of order (" + [&] {
                char buf[64];
                std::snprintf(
                    buf, sizeof buf, "0x%llx after 0x%llx)",
                    static_cast<unsigned long long>(img.Body("PARA") + 18),
                    static_cast<unsigned long long>(img.Body("PARA") + 22));
                return std::string(buf);
              }()));
  EXPECT_THAT(text.out, HasSubstr("11 faults"));
}

TEST_F(KestrunBankTest, CheckSeesNoChunkBeyondASizeThatRunsPastTheEnd) {
  // A SAMP whose size reaches past the end hides everything after it, as
  // the loader's lookup would: PARA and RLOC are then missing too.
  BankRecipe recipe;
  // The field claims 0x100000 bytes where only 0x100 belong to the chunk.
  recipe.sampDeclared = 0x100000;
  const BankImage img = recipe.Build();
  img.Save(Path("hidden.bnk"));
  const nlohmann::json faults = CheckFaults(Path("hidden.bnk"));
  EXPECT_TRUE(HasFault(faults, "chunk-past-end", img.SizeField("SAMP")))
      << Describe(faults);
  int missing = 0;
  for (const auto& f : faults) {
    if (f["code"] == "missing-chunk") {
      ++missing;
      // The walk over the chunks stops at SAMP, so the missing ones are reported there and not at
      // the end of the file.
      EXPECT_EQ(f["offset"], img.At("SAMP"));
    }
  }
  // IMAP and PRIO stand before SAMP and are still found.
  EXPECT_EQ(missing, 2) << Describe(faults);
}

TEST_F(KestrunBankTest, CheckOfAnEmptyFileNamesEveryRequiredChunk) {
  BankImage().Save(Path("empty.bnk"));
  const nlohmann::json faults = CheckFaults(Path("empty.bnk"));
  // SAMP is not among the four: a bank without sample data can pass the check, as the synth tests
  // show.
  ASSERT_EQ(faults.size(), 4u) << Describe(faults);
  for (const char* id : {"IMAP", "PRIO", "PARA", "RLOC"}) {
    bool named = false;
    for (const auto& f : faults) {
      named |= f["message"].get<std::string>().find(id) != std::string::npos;
    }
    EXPECT_TRUE(named) << id;
  }
}

TEST_F(KestrunBankTest, CheckFindsAnEntryAcrossTheEndOfPageZero) {
  BankRecipe recipe;
  // 0x30000 bytes fill page 0 and half of page 1. The second word of the entry therefore exists,
  // but on the other page, so this is not a case of running past PARA.
  recipe.paraHole = 0x30000 - recipe.para.size();
  recipe.rloc = {{0x20000 - 2, 2}};  // Ma2Loop on the last word of page 0
  const BankImage img = recipe.Build();
  img.Save(Path("straddle.bnk"));
  const nlohmann::json faults = CheckFaults(Path("straddle.bnk"));
  EXPECT_TRUE(HasFault(faults, "rloc-straddle", img.Body("RLOC")))
      << Describe(faults);
}

TEST_F(KestrunBankTest, CheckIgnoresKindsAboveThreeAndDuplicateChunks) {
  BankRecipe recipe;
  // The kinds 4 and 0x80 stand in the middle of a group, and their offsets go back from 60 to 0.
  // If they were not skipped, the order check would complain.
  recipe.rloc = {{8, 1}, {14, 2}, {60, 4}, {0, 0x80}, {18, 3}, {22, 3}};
  recipe.trailing = {'P', 'R', 'I', 'O', 1, 0, 0, 0, 0};  // a second, bad PRIO
  recipe.Build().Save(Path("ignored.bnk"));
  const nlohmann::json faults = CheckFaults(Path("ignored.bnk"));
  EXPECT_TRUE(faults.empty()) << Describe(faults);
}

// ---------------------------------------------------------------- usage

TEST_F(KestrunBankTest, UsageErrorsAndUnreadableFilesExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* stderrHas;
  };
  const std::string missing = Path("no-such.bnk").string();
  // An empty expectation matches any text, so that row tests the exit status alone. The row with
  // --slot 8 names a file that does not exist, yet the message must mention the option. The
  // c_str() pointers stay valid because `missing` outlives the table.
  const std::vector<Case> cases = {
      {{}, "subcommand"},
      {{"frobnicate"}, ""},
      {{"check"}, "FILE"},
      {{"check", missing}, missing.c_str()},
      {{"info", missing}, missing.c_str()},
      {{"check", folder_.path()}, "not a regular file"},
      {{"info", Path("x").string(), "--slot", "8"}, "--slot"},
      {{"synth"}, "--output"},
      {{"synth", "-o", (fs::path(folder_.path()) / "nodir" / "x.bnk").string(),
        "--samples", "0", "--params", "64"},
       "cannot write"},
      {{"synth", "-o", Path("x.bnk").string(), "--samples", "-5"}, "--samples"},
      {{"synth", "-o", Path("x.bnk").string(), "--seed", "12q"}, "--seed"},
      {{"synth", "-o", Path("x.bnk").string(), "--priority", "65536"},
       "--priority"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ProcessResult r = BankTool(c.args);
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.stderrHas));
  }
}

TEST_F(KestrunBankTest, HelpWorksOnTheToolAndEverySubcommand) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"synth", "--help"},
                                             {"info", "--help"},
                                             {"check", "--help"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    const ProcessResult r = BankTool(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Usage:"));
  }
  EXPECT_THAT(BankTool({"--help"}).out, HasSubstr("check"));
  EXPECT_THAT(BankTool({"synth", "--help"}).out, HasSubstr("--relocations"));
  EXPECT_THAT(BankTool({"info", "--help"}).out, HasSubstr("--slot"));
}

// ---------------------------------------------------------------- synth

TEST_F(KestrunBankTest, SynthRefusesImpossibleRequests) {
  struct Case {
    std::vector<std::string> args;
    const char* why;
  };
  // Several values sit just past a limit: 128 * 0x80000 bytes would need a 129th piece, 0x40001 is
  // a byte over two pages, 0x20001 leaves page 1 without a whole word, and 33 relocations meet 32
  // parameter words. SynthSizes below has 80 seconds accepted, so 81 is the first refused.
  const std::vector<Case> cases = {
      {{"--samples", std::to_string(128 * 0x80000)}, "--samples"},
      {{"--samples", "64M"}, "--samples"},
      {{"--params", "0x40001"}, "--params"},
      {{"--params", "1"}, "--params"},
      {{"--params", "0"}, "--params"},
      {{"--params", "0x20001"}, "page 1"},
      {{"--params", "64", "--relocations", "33"}, "do not fit"},
      {{"--params", "100", "--relocations", "40"}, "do not fit"},
      {{"--seconds", "81"}, "--seconds"},
      {{"--programs", "4097"}, "--programs"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"synth", "-o",
                                     Path("refused.bnk").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const ProcessResult r = BankTool(args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_THAT(r.err, HasSubstr(c.why));
    // A refused request must leave no file. The rows share this path, so one stray file would fail
    // the later rows too.
    EXPECT_FALSE(fs::exists(Path("refused.bnk")));
  }
}

// One synth request with its sizes as numbers. samples and params repeat what args says, or the
// tool's defaults where args is empty, because the test computes the expected blocks from them;
// change both together.
struct SynthSize {
  const char* name;
  std::vector<std::string> args;
  std::uint64_t samples;  // as given (after suffixes)
  std::uint64_t params;
};

// The rows cover sizes on both sides of the 0x20000-byte page and the 0x80000-byte piece, odd byte
// counts and banks without samples. The static keeps the returned reference valid.
const std::vector<SynthSize>& SynthSizes() {
  static const std::vector<SynthSize> sizes = {
      {"tiny", {"--samples", "0", "--params", "64"}, 0, 64},
      {"no samples, two pages",
       {"--samples", "0", "--params", "0x30000"},
       0,
       0x30000},
      {"one page exactly",
       {"--samples", "0x100", "--params", "0x20000"},
       0x100,
       0x20000},
      {"two pages, defaults", {}, 0x100000, 0x30000},
      {"several sample pieces",
       {"--samples", "0x280123", "--params", "0x3FFFF", "--programs", "200",
        "--seconds", "80"},
       0x280123,
       0x3FFFF},
      {"full page 1",
       {"--samples", "3K", "--params", "0x40000", "--relocations", "5000"},
       3 * 1024,
       0x40000},
      {"odd sizes",
       {"--samples", "0x80001", "--params", "0x20003"},
       0x80001,
       0x20003},
      {"smallest parameter data", {"--samples", "2", "--params", "2"}, 2, 2},
  };
  return sizes;
}

TEST_F(KestrunBankTest, SynthBanksPassCheckAndPlanTheirBlocks) {
  for (const SynthSize& size : SynthSizes()) {
    SCOPED_TRACE(size.name);
    std::vector<std::string> args = {"synth", "-o", Path("s.bnk").string()};
    args.insert(args.end(), size.args.begin(), size.args.end());
    const ProcessResult made = BankTool(args);
    ASSERT_EQ(made.exitStatus, 0) << made.err;

    const nlohmann::json faults = CheckFaults(Path("s.bnk"));
    EXPECT_TRUE(faults.empty()) << Describe(faults);

    const nlohmann::json info = Info(Path("s.bnk"));
    std::vector<std::string> ids;
    for (const auto& c : info["chunks"]) ids.push_back(c["id"]);
    std::vector<std::string> want = {"IMAP", "PRIO", "SAMP", "PARA", "RLOC"};
    // For zero samples synth writes no SAMP chunk at all; begin() + 2 is its place in the list.
    if (size.samples == 0) want.erase(want.begin() + 2);
    EXPECT_EQ(ids, want);
    EXPECT_EQ(info["end"]["kind"], "clean");

    // Blocks: full sample pieces, the rest plus 16 words, then the pages.
    std::vector<std::uint64_t> words;
    // 0x280123 bytes give five full pieces of 0x40000 words, then 0x123 bytes, halved to 145
    // words, plus 16, so 161. The last piece is there even without a remainder: 0x100000 bytes
    // give two full pieces and one of 16 words.
    if (size.samples > 0) {
      for (std::uint64_t k = 0; k < size.samples / 0x80000; ++k)
        words.push_back(0x40000);
      words.push_back((size.samples % 0x80000) / 2 + 16);
    }
    // Page 0 is then full and the rest is halved, which drops an odd byte: 0x20003 gives a page 1
    // of one word.
    if (size.params > 0x20000) {
      words.push_back(0x10000);
      words.push_back((size.params - 0x20000) / 2);
    } else {
      words.push_back(size.params / 2);
    }
    std::vector<std::uint64_t> got;
    for (const auto& b : info["blocks"]) got.push_back(b["words"]);
    EXPECT_EQ(got, words);
    EXPECT_TRUE(info["planFailure"].is_null());
    // A first value of 0 is a fault to check, so synth must not produce it.
    EXPECT_NE(info["prio"]["first"], 0);
  }
}

TEST_F(KestrunBankTest, SynthIsDeterministicAndTheSeedMatters) {
  const std::vector<std::string> sizes = {
      "--samples", "0x90000", "--params", "0x24000", "--relocations", "300"};
  // The sizes are captured, so the three banks differ in their seed alone.
  auto make = [&](const std::string& name, const std::string& seed) {
    std::vector<std::string> args = {"synth", "-o", Path(name).string(),
                                     "--seed", seed};
    args.insert(args.end(), sizes.begin(), sizes.end());
    EXPECT_EQ(BankTool(args).exitStatus, 0);
    return ReadWhole(Path(name));
  };
  const std::string a = make("a.bnk", "42");
  const std::string b = make("b.bnk", "42");
  const std::string c = make("c.bnk", "43");
  // Each chunk has an 8-byte header. IMAP holds 20 entries of three words over both lists and two
  // end markers, 124 bytes; PRIO holds 10, and RLOC 300 entries of 6 bytes.
  EXPECT_EQ(a.size(), 8 + 2 * (3 * 20 + 2) + 8 + 10 + 8 + 0x90000 + 8 +
                          0x24000 + 8 + 6 * 300u);
  // EXPECT_EQ would print both files, about 739000 bytes each, on a mismatch.
  EXPECT_TRUE(a == b) << "same seed, different bytes";
  EXPECT_EQ(a.size(), c.size());
  EXPECT_FALSE(a == c) << "another seed, same bytes";
}

TEST_F(KestrunBankTest, SynthOptionsShapeTheBank) {
  ASSERT_EQ(BankTool({"synth", "-o", Path("o.bnk").string(), "--programs",
                      "130", "--seconds", "7", "--priority", "0x1234",
                      "--samples", "0", "--params", "0x1000", "--relocations",
                      "10"})
                .exitStatus,
            0);
  const nlohmann::json info = Info(Path("o.bnk"));
  EXPECT_EQ(info["imap"]["programCount"], 130);
  EXPECT_EQ(info["imap"]["secondCount"], 7);
  // The table has 404 words before any entry, two more for each program entry and three for each
  // second-list entry: 404 + 260 + 21 = 685.
  EXPECT_EQ(info["midiWords"], 404 + 2 * 130 + 3 * 7);
  EXPECT_EQ(info["prio"]["priority"], 0x1234);
  for (const auto& c : info["chunks"]) {
    if (c["id"] == "RLOC") {
      EXPECT_EQ(c["size"], 60);
    }
  }
}

// ---------------------------------------------------------------- info

TEST_F(KestrunBankTest, InfoReportsChunksListsPrioAndPlannedBlocks) {
  BankRecipe recipe;
  recipe.sampBytes = 0x80000 + 0x20;  // a full piece and one of 0x10 + 16 words
  recipe.paraHole = 0x20100 - recipe.para.size();  // two pages
  recipe.imap = Words({1, 0, 0, 2, 0, 0, 3, 0, 0, 0xFFFF, 4, 5, 6, 0xFFFF});
  // Two more chunks: NOTE with a 2-byte body, and a PRIO of size 0 that repeats an id. Both must
  // be listed but marked as not read.
  recipe.trailing = {'N', 'O', 'T', 'E', 2,   0, 0, 0, 'h',
                     'i', 'P', 'R', 'I', 'O', 0, 0, 0, 0};
  const BankImage img = recipe.Build();
  img.Save(Path("hand.bnk"));

  const nlohmann::json info = Info(Path("hand.bnk"), {"--slot", "3"});
  ASSERT_FALSE(info.is_discarded());
  EXPECT_EQ(info["size"], img.size());
  const std::vector<std::string> ids = {"IMAP", "PRIO", "SAMP", "PARA",
                                        "RLOC", "NOTE", "PRIO"};
  ASSERT_EQ(info["chunks"].size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(info["chunks"][i]["id"], ids[i]);
  }
  EXPECT_EQ(info["chunks"][2]["offset"], img.At("SAMP"));
  EXPECT_EQ(info["chunks"][2]["size"], 0x80020);
  EXPECT_EQ(info["chunks"][5]["read"], false);  // unknown id
  EXPECT_EQ(info["chunks"][6]["read"], false);  // a second PRIO
  EXPECT_EQ(info["chunks"][1]["read"], true);

  EXPECT_EQ(info["imap"]["programCount"], 3);
  EXPECT_EQ(info["imap"]["secondCount"], 1);
  // Three program entries add 6 words and the one second-list entry 3, which gives the 413 that
  // the text form prints below.
  EXPECT_EQ(info["midiWords"], 404 + 6 + 3);
  EXPECT_EQ(info["prio"]["first"], 0x12345678u);
  EXPECT_EQ(info["prio"]["second"], 0x9ABCDEF0u);
  EXPECT_EQ(info["prio"]["priority"], 7);

  struct Want {
    const char* block;
    int index;
    std::uint64_t fileOffset;
    std::uint64_t words;
    int kind;
  };
  // The kind depends on the slot and the block. Slot 3 is the second hex digit, and a sample piece
  // has its index in the first, so piece 1 is 0x1311, while both parameter pages have 0x0310. Page
  // 1 holds the 0x100 bytes past 0x20000, which are 0x80 words.
  const std::vector<Want> want = {
      {"sample", 0, img.Body("SAMP"), 0x40000, 0x0311},
      {"sample", 1, img.Body("SAMP") + 0x80000, 0x10 + 16, 0x1311},
      {"parameter", 0, img.Body("PARA"), 0x10000, 0x0310},
      {"parameter", 1, img.Body("PARA") + 0x20000, 0x80, 0x0310},
  };
  ASSERT_EQ(info["blocks"].size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& b = info["blocks"][i];
    EXPECT_EQ(b["block"], want[i].block);
    EXPECT_EQ(b["index"], want[i].index);
    EXPECT_EQ(b["fileOffset"], want[i].fileOffset);
    EXPECT_EQ(b["words"], want[i].words);
    EXPECT_EQ(b["kind"], want[i].kind);
  }

  // Without --slot the tool uses slot 0, so the kind of piece 1 changes from 0x1311 to 0x1011.
  const ProcessResult text = BankTool({"info", Path("hand.bnk").string()});
  EXPECT_EQ(text.exitStatus, 0);
  EXPECT_THAT(text.out,
              HasSubstr("IMAP: 3 program entries, 1 second-list entries"));
  EXPECT_THAT(text.out, HasSubstr("midiWords 413"));
  EXPECT_THAT(text.out, HasSubstr("slot 0"));
  EXPECT_THAT(text.out, HasSubstr("0x1011"));  // piece 1 in slot 0
}

TEST_F(KestrunBankTest, InfoShowsWherePlanningStops) {
  BankRecipe recipe;
  // 16 bytes more than two pages. The blocks planned before the stop are still listed, and
  // planFailure says why there are no more.
  recipe.paraHole = 0x40010 - recipe.para.size();
  recipe.rloc.clear();
  recipe.Build().Save(Path("big-para.bnk"));
  const nlohmann::json info = Info(Path("big-para.bnk"));
  ASSERT_EQ(info["blocks"].size(), 2u);  // the sample piece and page 0
  EXPECT_EQ(info["blocks"][1]["words"], 0x10000);
  EXPECT_THAT(info["planFailure"].get<std::string>(), HasSubstr("2 pages"));
}

TEST_F(KestrunBankTest, InfoNamesAPrioItCannotRead) {
  BankRecipe recipe;
  // The body grows to 12 bytes, so the JSON has null for prio and the text form states the size;
  // neither run fails.
  recipe.prio->push_back(0);
  recipe.prio->push_back(0);
  recipe.Build().Save(Path("prio12.bnk"));
  EXPECT_TRUE(Info(Path("prio12.bnk"))["prio"].is_null());
  const ProcessResult text = BankTool({"info", Path("prio12.bnk").string()});
  EXPECT_EQ(text.exitStatus, 0);
  EXPECT_THAT(text.out, HasSubstr("PRIO: 12 bytes; a load needs exactly 10"));
}

}  // namespace
}  // namespace kestrun
