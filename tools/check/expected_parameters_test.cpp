// The checker's own relocation, on hand-made pages: each kind's rewrite, the
// group order, words past a page's end, and the piece index carried from one
// group to the next and from page 0 to page 1.
#include "tools/check/expected_parameters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrun::check {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The two offsets are 0x20000 bytes apart, exactly one full page of 0x10000 words, so the pages'
// byte ranges cannot overlap.
constexpr std::uint64_t kPage0 = 0x1000;   // file offset of page 0's data
constexpr std::uint64_t kPage1 = 0x21000;  // and of page 1's

// Inputs for one relocation run. Each page's planned length equals the number of words given, so
// these tests do not reach the case of a file holding fewer words than planned. Pieces not set by
// a test have address 0.
struct Pages {
  std::array<ParameterPageData, 2> pages{};
  int count = 1;
  std::array<std::uint32_t, 128> pieces{};
  int pieceCount = 8;

  Pages(std::vector<std::uint16_t> page0, std::uint32_t card0) {
    pages[0] = {kPage0, static_cast<std::uint32_t>(page0.size()), card0, page0};
  }
  void AddPage1(std::vector<std::uint16_t> words, std::uint32_t card) {
    pages[1] = {kPage1, static_cast<std::uint32_t>(words.size()), card, words};
    // Without this, RelocateParameters would not look at page 1 and would skip its records as
    // lying in no page.
    count = 2;
  }
  ExpectedParameters Run(const std::vector<RelocationRecord>& records) const {
    return RelocateParameters(pages, count, records, pieces, pieceCount);
  }
};

std::uint32_t At(std::uint64_t page, int word) {
  return static_cast<std::uint32_t>(page + 2 * word);
}

TEST(RelocateParametersTest, EachKindRewritesItsWords) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> words;
    std::uint32_t cardAddress;
    std::vector<RelocationRecord> records;
    std::vector<std::uint16_t> expected;
  };
  // This is 0x140010: unit 5, offset 0x10 within the unit. The two parts are checked separately,
  // the unit by Ma2Page and the offset by Ma2Loop and MbPhiEnd.
  const std::uint32_t a = 5 * 0x40000 + 0x10;  // sample piece 3's address
  // The word 0x20C5 names piece 3 in bits 6-12. Clearing those bits leaves 0x2005, and unit 5 adds
  // 0x140, giving 0x2145. Each later case repeats the records before it, because a Ma2Loop or
  // MbPhiEnd is refused unless its group has been opened.
  const std::vector<Case> cases = {
      {"block offset adds the page's offset in its card page",
       {0x9000, 0x1111},
       0x38000,
       {{At(kPage0, 0), 0}},
       {0x1000, 0x1111}},
      {"Ma2Page puts the piece's unit in bits 6-12, keeping the rest",
       {0, 0, 0x20C5},
       0,
       {{At(kPage0, 0), 1}},
       {0, 0, 0x2145}},
      {"Ma2Loop adds the piece's offset in its unit, 4 bits up",
       {0, 0, 0x20C5, 0x0001, 0x2341},
       0,
       {{At(kPage0, 0), 1}, {At(kPage0, 3), 2}},
       {0, 0, 0x2145, 0x0005, 0x2341}},
      {"MbPhiEnd adds the offset 14 bits up into a 32-bit value",
       {0, 0, 0x20C5, 0x0001, 0x2341, 0x5678, 0x0012, 0xFFFF, 0xFFFF},
       0,
       {{At(kPage0, 0), 1},
        {At(kPage0, 3), 2},
        {At(kPage0, 5), 3},
        {At(kPage0, 7), 3}},
       {0, 0, 0x2145, 0x0005, 0x2341, 0x5678, 0x0016, 0xFFFF, 0x0003}},
      {"kinds above 3 are ignored",
       {0x9000},
       0x38000,
       {{At(kPage0, 0), 4}, {At(kPage0, 0), 0x80}},
       {0x9000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pages p(c.words, c.cardAddress);
    p.pieces[3] = a;
    ExpectedParameters out = p.Run(c.records);
    EXPECT_THAT(out.words[0], ElementsAreArray(c.expected));
    // This also holds for the cases that stop after a Ma2Page or Ma2Loop, since an unfinished
    // group is no problem in itself.
    EXPECT_THAT(out.problems, IsEmpty());
  }
}

TEST(RelocateParametersTest, GroupsOutOfOrderAreProblemsOfTheirRecord) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> kinds;  // on words 0, 3, 5, 7, 9 ...
    int badRecord;
  };
  const std::vector<Case> cases = {
      {"Ma2Loop first", {2}, 0},
      {"MbPhiEnd first", {3}, 0},
      {"a third MbPhiEnd", {1, 2, 3, 3, 3}, 4},
      {"Ma2Page inside a group", {1, 2, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The value 1 keeps other faults out of the way: bit 0 is set, as Ma2Loop demands, and bits
    // 6-12 name piece 0, which exists. The longest case ends at word 10, well inside the 32 words.
    std::vector<std::uint16_t> words(32, 0x0001);
    Pages p(words, 0);
    std::vector<RelocationRecord> records;
    int w = 0;
    for (std::uint8_t kind : c.kinds) {
      records.push_back({At(kPage0, w), kind});
      // A Ma2Page takes three words, the last being the one it rewrites; the other kinds here take
      // two.
      w += kind == 1 ? 3 : 2;
    }
    ExpectedParameters out = p.Run(records);
    ASSERT_EQ(out.problems.size(), 1u);
    EXPECT_EQ(out.problems[0].record, c.badRecord);
  }
}

TEST(RelocateParametersTest, Ma2LoopNeedsBitZeroAndWordsInsideThePage) {
  // The Ma2Loop's second word is 0x2340, with bit 0 clear, so record 1 is the fault although its
  // place in the group is right.
  Pages p({0, 0, 0, 0x0001, 0x2340}, 0);
  ExpectedParameters loop = p.Run({{At(kPage0, 0), 1}, {At(kPage0, 3), 2}});
  ASSERT_EQ(loop.problems.size(), 1u);
  EXPECT_EQ(loop.problems[0].record, 1);

  // A Ma2Page whose rewritten word lies past the page, and a BlockOffset on
  // the page's last word, which fits.
  Pages q({0x0010, 0, 0}, 0x10);
  // The Ma2Page on word 1 would rewrite word 3 of a 3-word page. It is dropped without stopping
  // the run, so the BlockOffset still turns word 2 into 0x0010.
  ExpectedParameters past = q.Run({{At(kPage0, 1), 1}, {At(kPage0, 2), 0}});
  ASSERT_EQ(past.problems.size(), 1u);
  EXPECT_EQ(past.problems[0].record, 0);
  EXPECT_THAT(past.words[0], ElementsAre(0x0010, 0, 0x0010));
}

TEST(RelocateParametersTest,
     ThePieceCarriesOnIntoPageOneAndUnknownPiecesAreNamed) {
  Pages p({0, 0, 2 << 6}, 0x20000);  // Ma2Page naming piece 2
  p.AddPage1({0x0001, 0x0011, 0xABCD}, 0x2004B8);
  // Piece 2 lies in unit 3 at offset 0x100. Page 0 gets the unit, and the Ma2Loop on page 1 gets
  // the offset, which it can only know from the Ma2Page on the other page.
  p.pieces[2] = 0x40000 * 3 + 0x100;
  ExpectedParameters out =
      p.Run({{At(kPage0, 0), 1}, {At(kPage1, 0), 2}, {At(kPage1, 2), 0}});
  EXPECT_THAT(out.problems, IsEmpty());
  EXPECT_EQ(out.words[0][2], 3 << 6);
  // t = 0x0001 * 0x1000 + 0x001 + (0x100 << 10)
  EXPECT_THAT(out.words[1], ElementsAre(0x0041, 0x0011, 0xABCD + 0x04B8));
  EXPECT_THAT(out.rewrittenBy[1], ElementsAre(1, 1, 2));

  // With two pieces the valid indexes are 0 and 1, so naming piece 2 tests the exact limit. `Run`
  // works on copies, so the first run has not altered the input.
  p.pieceCount = 2;
  ExpectedParameters unknown = p.Run({{At(kPage0, 0), 1}});
  ASSERT_EQ(unknown.problems.size(), 1u);
  EXPECT_THAT(unknown.problems[0].message, ::testing::HasSubstr("piece 2"));
}

TEST(RelocateParametersTest, EntriesOutsideThePagesAndDescendingOrderAreNoted) {
  // The single word covers bytes 0x1000 and 0x1001. The second record lies before the page and
  // breaks the order; the third, at 0x100A, lies past it. Both are skipped without a problem, and
  // the later rise does not set `ascending` back to true.
  Pages p({0x1000}, 0x10);
  ExpectedParameters out =
      p.Run({{At(kPage0, 0), 0}, {0x10, 0}, {At(kPage0, 5), 0}});
  EXPECT_THAT(out.words[0], ElementsAre(0x1010));
  EXPECT_FALSE(out.ascending);
  EXPECT_THAT(out.problems, IsEmpty());
}

TEST(DecodeRelocationsTest, RecordsAreSixBytesAndACutRecordIsLeftOut) {
  // Eleven bytes make one whole record and five bytes of a second. The 0xEE is the unused sixth
  // byte and must not affect the result.
  std::vector<RelocationRecord> r =
      DecodeRelocations({0x78, 0x56, 0x34, 0x12, 3, 0xEE, 1, 0, 0, 0, 2});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].offset, 0x12345678u);
  EXPECT_EQ(r[0].kind, 3);
}

}  // namespace
}  // namespace kestrun::check
