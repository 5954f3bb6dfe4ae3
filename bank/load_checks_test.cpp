/*
 * Runs the four functions of bank/load_checks.h on small hand-made inputs and compares the
 * returned fault message, or its absence, with the expected one. The IMAP cases work on word lists
 * in memory, while the PRIO and Ma2Page cases build a bank file with TestBankBuilder and hand the
 * check the open file. Blocks makes a planned block list, and ShapeOfPlannedBlocks turns such a
 * list into the shape that the IMAP check needs. As the messages carry byte offsets, the expected
 * texts depend on the exact layout of the input, chunk headers included.
 */
#include "bank/load_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bank/card_tables.h"
#include "bank/midi_mapping.h"
#include "bank/test_bank_builder.h"
#include "platform/format_text.h"

namespace kestrun {
namespace {

using fixtures::Bytes;
using fixtures::TestBankBuilder;
using fixtures::UniqueFile;
using fixtures::WordBytes;
using ::testing::Optional;

// A planned block list: `pieces` sample pieces, then parameter pages of the
// given lengths starting at `parameterOffset` in the file.
std::vector<BankBlock> Blocks(int pieces,
                              const std::vector<std::int32_t>& pages,
                              std::uint32_t parameterOffset = 0) {
  std::vector<BankBlock> blocks;
  auto add = [&](std::uint16_t kind, std::int32_t length,
                 std::uint32_t offset) {
    BankBlock& block = blocks.emplace_back();
    block.kind = kind;
    block.length = length;
    block.fileOffset = offset;
  };
  // Each piece has length 0x40000 from file offset 0, a range that also covers the parameter data
  // of the small test files, so a check that looks for an entry's block must go by the block's
  // kind and not by its range alone.
  for (int k = 0; k < pieces; ++k) add(kSampleKind, 0x40000, 0);
  for (std::int32_t words : pages) {
    add(kParameterKind, words, parameterOffset);
    // Lengths count 16-bit words and offsets count bytes, hence the factor of two: a page of 0x100
    // words at offset 0 puts the next page at 0x200.
    parameterOffset += 2 * static_cast<std::uint32_t>(words);
  }
  return blocks;
}

// Lays both lists out as one run of words, ProgramList first, each closed by its own end word. An
// empty list still adds its end word, so two empty lists give two words.
std::vector<std::uint16_t> ImapWords(
    const std::vector<std::vector<std::uint16_t>>& programs,
    const std::vector<std::vector<std::uint16_t>>& seconds) {
  std::vector<std::uint16_t> words;
  for (const auto* list : {&programs, &seconds}) {
    for (const auto& entry : *list) {
      words.insert(words.end(), entry.begin(), entry.end());
    }
    words.push_back(kImapListEnd);
  }
  return words;
}

// Pages keep their list order, so parameter block k sets pageWords[k]. An empty list is valid
// input and gives zero pages.
TEST(LoadChecksTest, ShapeOfPlannedBlocksCountsPiecesAndPageWords) {
  const PlannedBankShape shape =
      ShapeOfPlannedBlocks(Blocks(3, {0x10000, 0x123}));
  EXPECT_EQ(shape.samplePieces, 3);
  EXPECT_EQ(shape.parameterPages, 2);
  EXPECT_EQ(shape.pageWords[0], 0x10000);
  EXPECT_EQ(shape.pageWords[1], 0x123);
  EXPECT_EQ(ShapeOfPlannedBlocks({}).parameterPages, 0);
}

// Offsets against the words of their page; the byte offset named is that of
// the entry's offset word in the file.
TEST(LoadChecksTest, ImapOffsetsInsideTheirPages) {
  // With 0x100 and 0x80 words the last valid offsets are 0xFF and 0x7F. Page 0 of twoPages holds
  // 0x10000 words, so no 16-bit offset can lie outside it.
  const PlannedBankShape onePage = ShapeOfPlannedBlocks(Blocks(0, {0x100}));
  const PlannedBankShape twoPages =
      ShapeOfPlannedBlocks(Blocks(0, {0x10000, 0x80}));
  constexpr std::uint32_t kBody = 0x20;
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint16_t>> programs;
    std::vector<std::vector<std::uint16_t>> seconds;
    PlannedBankShape shape;
    std::optional<std::string> fault;
  };
  // The high byte of an entry's second word picks the page, and the third word is the offset in
  // it. In OneWordPastThePage the faulty offset is word 5 of the body, so its byte is 0x20 + 2 * 5
  // = 0x2a. In SecondListEntryPastPageOne the ProgramList's three words and end word come first,
  // which makes it word 9 and byte 0x32.
  const std::vector<Case> cases = {
      {"LastWordOfThePage", {{5, 0x0000, 0xFF}}, {}, onePage, std::nullopt},
      {"OneWordPastThePage",
       {{5, 0x0000, 0x10}, {6, 0x0000, 0x100}},
       {},
       onePage,
       "Bad 'IMAP' Chunk: the entry at byte 0x2a points at word 0x100 of "
       "parameter page 0, which has 0x100 words"},
      // The SecondList starts after the ProgramList's end word.
      {"SecondListEntryPastPageOne",
       {{5, 0x0000, 0x10}},
       {{3, 0x0107, 0x7F}, {3, 0x0108, 0x80}},
       twoPages,
       "Bad 'IMAP' Chunk: the entry at byte 0x32 points at word 0x80 of "
       "parameter page 1, which has 0x80 words"},
      {"PageZeroOfTwoTakesAnyOffset",
       {{5, 0x0000, 0xFFFF}},
       {},
       twoPages,
       std::nullopt},
      // A page the bank does not have is the page checks' fault.
      {"PageItDoesNotHave", {{5, 0x0100, 0x5000}}, {}, onePage, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint16_t> words = ImapWords(c.programs, c.seconds);
    EXPECT_EQ(CheckImapOffsets(words, static_cast<int>(c.programs.size()),
                               static_cast<int>(c.seconds.size()), kBody,
                               c.shape),
              c.fault);
  }
}

TEST(LoadChecksTest, PrioFirstValueOfZero) {
  struct Case {
    const char* name;
    Bytes bank;
    std::optional<std::string> fault;
  };
  // The rest is filled with 0x11 so that a zero can come from the first value alone. The length is
  // a parameter so that a case can make a chunk of the wrong size.
  auto prio = [](std::uint32_t first, std::size_t bytes = kPrioBodyBytes) {
    Bytes body;
    fixtures::AppendU32(body, first);
    body.resize(bytes, 0x11);
    return body;
  };
  // Zero expects byte 0x16 because eight bytes of IMAP header, six of body and eight of PRIO
  // header come before the value. 0x01000000 has to pass since all 32 bits count; its low 16 bits
  // alone would read as zero.
  const std::vector<Case> cases = {
      {"Zero",
       TestBankBuilder().Chunk("IMAP", Bytes(6)).Chunk("PRIO", prio(0)).bytes(),
       "Bad 'PRIO' Chunk: its first value, at byte 0x16, is 0, which marks "
       "the bank's slot as free for the next load"},
      {"OnlyTheHighestByteSet",
       TestBankBuilder().Chunk("PRIO", prio(0x01000000)).bytes(), std::nullopt},
      // Left to the commit, which reports the size or the missing chunk.
      {"ZeroInAChunkOfTwelveBytes",
       TestBankBuilder().Chunk("PRIO", prio(0, 12)).bytes(), std::nullopt},
      {"NoPrio", TestBankBuilder().Chunk("IMAP", Bytes(6)).bytes(),
       std::nullopt},
      {"BodyCutByTheEndOfTheFile",
       TestBankBuilder().ChunkWithSize("PRIO", 10, Bytes(2)).bytes(),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFile file = TestBankBuilder::OpenBytes(c.bank);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(CheckPrioFirstValue(file.get()), c.fault);
  }
}

// Ma2Page entries read their piece index from bits 6-12 of the word two
// after the entry's, as the upload does.
TEST(LoadChecksTest, Ma2PageEntriesNameSamplePiecesTheBankHas) {
  TestBankBuilder builder;
  builder.Chunk("SAMP", Bytes(4));
  // Taken before PARA is added: the present size plus the eight bytes of the chunk header is where
  // the PARA body will start.
  const auto para = static_cast<std::uint32_t>(builder.size() + 8);
  // Words 2 and 6 name pieces 0 and 1; word 9 names piece 127.
  builder.Chunk("PARA",
                WordBytes({0, 0, 0x2005, 0, 0, 0, 1 << 6, 0, 0, 127 << 6}));
  // One open file serves all the cases. The check moves the file position, so each call has to
  // seek for itself.
  UniqueFile file = builder.Open();
  ASSERT_NE(file, nullptr);
  auto at = [&](std::uint32_t word) { return para + 2 * word; };
  struct Case {
    const char* name;
    int pieces;
    std::vector<RelocationEntry> entries;
    std::optional<std::string> fault;
  };
  // The piece index is (word >> 6) & 0x7F. Word 2 holds 0x2005, which has bits set on both sides
  // of that field and still gives piece 0; word 6 holds 0x40 and gives piece 1. The entry number
  // in the message counts entries of other kinds too, so the Ma2Page entry after the kBlockOffset
  // one is number 2.
  const std::vector<Case> cases = {
      {"PieceZeroOfOne", 1, {{at(0), kMa2Page}}, std::nullopt},
      {"PieceOneOfOne",
       1,
       {{at(0), kMa2Page}, {at(4), kBlockOffset}, {at(4), kMa2Page}},
       "Bad 'RLOC' Chunk: the Ma2Page entry 2 names sample piece 1 in the "
       "parameter word at byte " +
           FormatText("0x%x", at(6)) + ", but the bank has 1 sample pieces"},
      {"PieceOneOfTwo", 2, {{at(4), kMa2Page}}, std::nullopt},
      // Another kind on the same word names no piece.
      {"LoopEntryOnTheWord", 1, {{at(4), kMa2Loop}}, std::nullopt},
      // An odd offset takes the word it falls in, as the upload does.
      {"OddOffset",
       1,
       {{at(4) + 1, kMa2Page}},
       "Bad 'RLOC' Chunk: the Ma2Page entry 0 names sample piece 1 in the "
       "parameter word at byte " +
           FormatText("0x%x", at(6)) + ", but the bank has 1 sample pieces"},
      {"NoSampleData",
       0,
       {{at(0), kMa2Page}},
       "Bad 'RLOC' Chunk: the Ma2Page entry 0 names sample piece 0 in the "
       "parameter word at byte " +
           FormatText("0x%x", at(2)) + ", but the bank has 0 sample pieces"},
      // The entry's third word is past the block: the upload refuses it.
      {"LastPieceNumber",
       1,
       {{at(7), kMa2Page}},
       "Bad 'RLOC' Chunk: the Ma2Page entry 0 names sample piece 127 in the "
       "parameter word at byte " +
           FormatText("0x%x", at(9)) + ", but the bank has 1 sample pieces"},
      {"ThirdWordPastTheBlock", 1, {{at(8), kMa2Page}}, std::nullopt},
      // Outside the parameter data: the upload never applies it.
      {"InTheSampleData", 1, {{para - 8, kMa2Page}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block has exactly the ten words of the PARA body, so an entry at word 7 reads word 9,
    // the last one, while an entry at word 8 would need word 10.
    std::vector<BankBlock> blocks = Blocks(c.pieces, {10}, para);
    EXPECT_EQ(CheckMa2PagePieces(c.entries, blocks, file.get()), c.fault);
  }
}

TEST(LoadChecksTest, Ma2PageWordPastTheEndOfTheFileCountsAsZero) {
  TestBankBuilder builder;
  const auto para = static_cast<std::uint32_t>(builder.size() + 8);
  // The chunk header claims 200 bytes and the blocks below 100 words, but the file ends after two
  // words. The entry at word 0 needs word 2, which lies in the block yet past the end of the file.
  builder.ChunkWithSize("PARA", 200, WordBytes({0, 0}));
  UniqueFile file = builder.Open();
  ASSERT_NE(file, nullptr);
  const std::vector<RelocationEntry> entries = {{para, kMa2Page}};
  std::vector<BankBlock> withPiece = Blocks(1, {100}, para);
  EXPECT_EQ(CheckMa2PagePieces(entries, withPiece, file.get()), std::nullopt);
  // With no pieces even index 0 is too high, so a fault here shows that the absent word was taken
  // as 0 and not skipped.
  std::vector<BankBlock> without = Blocks(0, {100}, para);
  EXPECT_THAT(CheckMa2PagePieces(entries, without, file.get()),
              Optional(::testing::HasSubstr("names sample piece 0")));
}

}  // namespace
}  // namespace kestrun
