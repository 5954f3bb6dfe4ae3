#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bank/bank_load_context.h"
#include "bank/bank_load_test_fixture.h"
#include "card/card_rig.h"
#include "platform/format_text.h"
#include "platform/recording_reporter.h"

namespace kestrun {
namespace {

using fixtures::BankChunks;
using fixtures::BuildBank;
using fixtures::BuiltBank;
using fixtures::Bytes;
using fixtures::CountingBytes;
using fixtures::FactoryTable;
using fixtures::LayOutCard;
using fixtures::MemoryWrites;
using fixtures::RecordingProgress;
using fixtures::RlocItem;
using fixtures::UniqueFile;
using fixtures::Write;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::uint32_t kMemory = 0x100000;
constexpr CardAddress kMap = 0x40000;

// Parameter data of `words` words, all zero but for the words given.
Bytes ParameterWords(
    std::size_t words,
    const std::vector<std::pair<std::size_t, std::uint16_t>>& set = {}) {
  std::vector<std::uint16_t> data(words, 0);
  for (const auto& [at, value] : set) data[at] = value;
  Bytes out;
  for (std::uint16_t w : data) fixtures::AppendU16(out, w);
  return out;
}

// A card, a bank file and a context whose blocks a test chooses. The
// relocation entries are read from the file, as the preparation reads them.
struct SendRig {
  explicit SendRig(const BankChunks& chunks)
      : bank(BuildBank(chunks)), file(bank.Open()) {
    LayOutCard(emulated, kMap, FactoryTable(kMemory, kMap));
    context.transfer = AllocateTransferBuffer();
    context.relocations = ReadRelocationTable(file.get());
  }

  // Appends a block to the end of the list.
  void AddBlock(CardAddress at, std::uint32_t fileOffset, std::int32_t length,
                std::uint16_t kind) {
    BankBlock block;
    block.cardAddress = at;
    block.fileOffset = fileOffset;
    block.length = length;
    block.kind = kind;
    context.blocks.push_back(block);
  }

  std::vector<Write> Writes() const { return MemoryWrites(device); }

  CardRig cardRig{kMemory};
  EmulatedCard& emulated = cardRig.card;
  RecordingDevice& device = cardRig.device;
  RecordingErrorReporter errors;
  CardConnection card = cardRig.Connect(&errors);
  RecordingProgress progress{&device};
  BuiltBank bank;
  UniqueFile file;
  BankLoadContext context{file.get(), &progress, card, errors};
};

TEST(SendBankBlocksTest, ProgressMovesToEachBlockBeforeItIsSent) {
  BankChunks chunks;
  chunks.samp = CountingBytes(0x300);
  SendRig rig(chunks);
  rig.AddBlock(0x60000, rig.bank.sampleData, 0x80, 0x0011);
  rig.AddBlock(0x61000, rig.bank.sampleData + 0x100, 0x80, 0x1011);
  rig.AddBlock(0x62000, rig.bank.sampleData + 0x200, 0x80, 0x2011);

  ASSERT_TRUE(SendBankBlocks(rig.context));
  EXPECT_THAT(rig.errors.messages, IsEmpty());
  using Call = RecordingProgress::Call;
  EXPECT_THAT(rig.progress.calls,
              ElementsAre(Call{'R', 0, 3, 0}, Call{'P', 0, 0, 0},
                          Call{'P', 1, 0, 0}, Call{'P', 2, 0, 1},
                          Call{'P', 3, 0, 2}));
  EXPECT_EQ(rig.context.blocksSent, 3u);
}

TEST(SendBankBlocksTest, NoProgressControlIsNoFault) {
  BankChunks chunks;
  chunks.samp = CountingBytes(0x100);
  SendRig rig(chunks);
  rig.context.progress = nullptr;
  rig.AddBlock(0x60000, rig.bank.sampleData, 0x80, 0x0011);
  EXPECT_TRUE(SendBankBlocks(rig.context));
  EXPECT_EQ(rig.emulated.Peek(0x60000, 0x80),
            rig.bank.WordsAt(rig.bank.sampleData, 0x80));
}

TEST(SendBankBlocksTest, SampleBlocksGoInPiecesOfAtMost4096Words) {
  struct Case {
    const char* name;
    std::size_t sampleBytes;  // all that the file holds after the header
    std::int32_t length;
    std::vector<Write> writes;
  };
  constexpr CardAddress at = 0x60000;
  const std::vector<Case> cases = {
      {"TwoFullPieces", 0x4000, 8192, {{at, 4096}, {at + 4096, 4096}}},
      {"FullPieceAndOneWord", 0x2002, 4097, {{at, 4096}, {at + 4096, 1}}},
      {"OneShortPiece", 200, 100, {{at, 100}}},
      // The file ends inside the block: only the words read go to the card.
      {"LastWordsPastTheEndOfTheFile", 120, 100, {{at, 60}}},
      {"SecondFullPieceCutByTheEndOfTheFile",
       10000,
       8192,
       {{at, 4096}, {at + 4096, 904}}},
      {"NothingLeftForTheLastPieces", 0x2000, 8192 + 10, {{at, 4096}}},
      {"OddLastByteBelongsToNoWord", 121, 100, {{at, 60}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BankChunks chunks;
    chunks.para.reset();
    chunks.rloc.reset();
    chunks.samp = CountingBytes(c.sampleBytes, 3);
    SendRig rig(chunks);
    rig.AddBlock(at, rig.bank.sampleData, c.length, 0x0011);

    ASSERT_TRUE(SendBankBlocks(rig.context));
    EXPECT_THAT(rig.errors.messages, IsEmpty());
    EXPECT_THAT(rig.Writes(), ElementsAreArray(c.writes));
    std::uint32_t written = 0;
    for (const Write& w : c.writes) written += w.count;
    // The card holds the file's words, decoded little-endian, and nothing
    // after them.
    EXPECT_EQ(rig.emulated.Peek(at, written),
              rig.bank.WordsAt(rig.bank.sampleData, written));
    EXPECT_EQ(rig.emulated.Peek(at + written, 16),
              std::vector<std::uint16_t>(16, 0));
  }
}

TEST(SendBankBlocksTest, KindWithAnotherLowByteIsCopiedWithoutRelocation) {
  // High byte 0x10 (sample piece 1 of slot 0), low byte 0x11: a sample
  // piece, whatever relocation entries fall in its data.
  BankChunks chunks;
  chunks.samp = CountingBytes(0x100, 9);
  chunks.rloc = std::vector<RlocItem>{{2, kBlockOffset, true}};
  SendRig rig(chunks);
  rig.AddBlock(0x68000, rig.bank.sampleData, 0x80, 0x1011);
  ASSERT_TRUE(SendBankBlocks(rig.context));
  EXPECT_EQ(rig.emulated.Peek(0x68000, 0x80),
            rig.bank.WordsAt(rig.bank.sampleData, 0x80));

  // The same data as a parameter block is relocated.
  SendRig parameter(chunks);
  parameter.AddBlock(0x68000, parameter.bank.sampleData, 0x80, 0x0010);
  ASSERT_TRUE(SendBankBlocks(parameter.context));
  EXPECT_EQ(parameter.bank.WordAt(parameter.bank.sampleData + 4), 0x0E0D);
  EXPECT_EQ(parameter.emulated.Peek(0x68002, 1)[0], 0x8E0D);  // + base 0x8000
}

// A parameter block of 5000 words at 0x68000 whose first piece would end
// inside a group of relocations: the relocation holds back the last word,
// which starts the second piece and is relocated there. The card addresses
// are those of the worked examples of the relocation kinds: sample piece 3
// at 5 * 0x40000 + 0x10.
TEST(SendBankBlocksTest, ParameterPieceCutShortByTheRelocation) {
  BankChunks chunks;
  chunks.para = ParameterWords(5000, {{10, 0x9000},
                                      {4092, 0x20C5},
                                      {4093, 0x0001},
                                      {4094, 0x2341},
                                      {4095, 0x5678},
                                      {4096, 0x0012},
                                      {4500, 0x0001}});
  chunks.rloc = std::vector<RlocItem>{{10, kBlockOffset}, {4090, kMa2Page},
                                      {4093, kMa2Loop},   {4095, kMbPhiEnd},
                                      {4097, kMbPhiEnd},  {4500, kBlockOffset}};
  SendRig rig(chunks);
  rig.context.samplePieceAddresses[3] = 5 * 0x40000 + 0x10;
  rig.AddBlock(0x68000, rig.bank.parameterData, 5000, 0x0010);

  ASSERT_TRUE(SendBankBlocks(rig.context));
  EXPECT_THAT(rig.errors.messages, IsEmpty());
  EXPECT_THAT(rig.Writes(),
              ElementsAre(Write{0x68000, 4095}, Write{0x68000 + 4095, 905}));

  const std::vector<std::uint16_t> card = rig.emulated.Peek(0x68000, 5000);
  EXPECT_EQ(card[10], 0x1000);    // 0x9000 + base 0x8000
  EXPECT_EQ(card[4092], 0x2145);  // sample piece 3's unit, 5
  EXPECT_EQ(card[4093], 0x0005);
  EXPECT_EQ(card[4094], 0x2341);
  EXPECT_EQ(card[4095], 0x5678);  // sent with the second piece
  EXPECT_EQ(card[4096], 0x0016);
  EXPECT_EQ(card[4097], 0x0000);
  EXPECT_EQ(card[4098], 0x0004);
  EXPECT_EQ(card[4500], 0x8001);  // the base stays that of the block's start
  EXPECT_EQ(rig.context.relocationGroup.state, 0);
}

// A Ma2Page entry on the second-to-last word of the first piece: its third
// word lies in the next piece, so the first piece ends just before the
// entry's word and the whole entry is applied in the second.
TEST(SendBankBlocksTest, Ma2PageOnTheSecondToLastWordOfAPieceStartsTheNext) {
  BankChunks chunks;
  chunks.para = ParameterWords(
      4200, {{4096, 0x0080}, {4097, 0x0001}, {4098, 0x0011}, {4150, 0x0007}});
  chunks.rloc = std::vector<RlocItem>{
      {4094, kMa2Page}, {4097, kMa2Loop}, {4150, kBlockOffset}};
  SendRig rig(chunks);
  rig.context.samplePieceAddresses[2] = 7 * 0x40000 + 0x3;
  rig.AddBlock(0x68000, rig.bank.parameterData, 4200, 0x0010);

  ASSERT_TRUE(SendBankBlocks(rig.context));
  EXPECT_THAT(rig.errors.messages, IsEmpty());
  EXPECT_THAT(rig.Writes(),
              ElementsAre(Write{0x68000, 4094}, Write{0x68000 + 4094, 106}));
  const std::vector<std::uint16_t> card = rig.emulated.Peek(0x68000, 4200);
  EXPECT_EQ(card[4096], 0x01C0);  // sample piece 2's unit, 7
  EXPECT_EQ(card[4097], 0x0001);  // 0x1001 + (3 << 10) = 0x1C01
  EXPECT_EQ(card[4098], 0xC011);
  EXPECT_EQ(card[4150], 0x8007);
  EXPECT_EQ(rig.context.relocationGroup.state, 2);
  EXPECT_EQ(rig.context.relocationGroup.pageIndex, 2);
}

// One group that opens in parameter page 0 and closes in page 1: the upload
// carries it from block to block, each block with its own base.
TEST(SendBankBlocksTest, RelocationGroupSpansTheTwoParameterPages) {
  BankChunks chunks;
  chunks.para = ParameterWords(12, {{0, 0x0100},
                                    {3, 0x2080},
                                    {4, 0x0003},
                                    {5, 0x4561},
                                    {6, 0xC000},
                                    {7, 0x0001},
                                    {8, 0x1234},
                                    {10, 0xFFFF}});
  chunks.rloc = std::vector<RlocItem>{{0, kBlockOffset}, {1, kMa2Page},
                                      {4, kMa2Loop},     {6, kMbPhiEnd},
                                      {8, kMbPhiEnd},    {10, kBlockOffset}};
  SendRig rig(chunks);
  rig.context.samplePieceAddresses[2] = 5 * 0x40000 + 0x25;
  rig.AddBlock(0x30010, rig.bank.parameterData, 6, 0x0010);
  rig.AddBlock(0x40F00, rig.bank.parameterData + 12, 6, 0x0010);

  ASSERT_TRUE(SendBankBlocks(rig.context));
  EXPECT_THAT(rig.errors.messages, IsEmpty());
  EXPECT_THAT(rig.emulated.Peek(0x30010, 6),
              ElementsAre(0x0110, 0, 0, 0x2140, 0x000C, 0x8561));
  EXPECT_THAT(rig.emulated.Peek(0x40F00, 6),
              ElementsAre(0x0000, 0x000B, 0x5234, 0x0009, 0x0EFF, 0));
  EXPECT_EQ(rig.context.relocationGroup.state, 0);
  EXPECT_EQ(rig.context.relocationGroup.pageIndex, 2);
}

TEST(SendBankBlocksTest, ParameterBlocksOfOneAndNoPiece) {
  BankChunks chunks;
  chunks.para = ParameterWords(100, {{0, 0x0002}});
  chunks.rloc = std::vector<RlocItem>{{0, kBlockOffset}};
  SendRig rig(chunks);
  rig.AddBlock(0x68010, rig.bank.parameterData, 100, 0x0010);
  rig.AddBlock(0x69000, rig.bank.parameterData, 0, 0x0010);

  ASSERT_TRUE(SendBankBlocks(rig.context));
  EXPECT_THAT(rig.Writes(), ElementsAre(Write{0x68010, 100}));
  EXPECT_EQ(rig.emulated.Peek(0x68010, 1)[0], 0x8012);
}

TEST(SendBankBlocksTest, AnEmptyParameterBlockStillCallsTheRelocation) {
  BankChunks chunks;
  chunks.rloc.reset();  // so that the relocation's call shows
  SendRig rig(chunks);
  rig.AddBlock(0x69000, rig.bank.parameterData, 0, 0x0010);
  EXPECT_FALSE(SendBankBlocks(rig.context));
  EXPECT_THAT(rig.errors.messages,
              ElementsAre("Chunk RLOC not found in user bank"));
  EXPECT_THAT(rig.Writes(), IsEmpty());
}

TEST(SendBankBlocksTest, ParameterWordsPastTheEndOfTheFileAreSentAsZeros) {
  // The parameter data ends the file: six whole words and an odd byte.
  fixtures::TestBankBuilder builder;
  builder.Chunk("RLOC");
  const auto data = static_cast<std::uint32_t>(builder.size() + 8);
  builder.Chunk("PARA", CountingBytes(13, 0x31));

  SendRig rig(BankChunks{});
  rig.file = builder.Open();
  rig.context.file = rig.file.get();
  rig.context.relocations = ReadRelocationTable(rig.file.get());
  rig.emulated.Poke(0x68000, std::vector<std::uint16_t>(12, 0x5555));
  // What an earlier piece left in the buffer must not reach the card.
  std::fill(rig.context.transfer.words(),
            rig.context.transfer.words() + kTransferWords, 0xEEEE);
  rig.AddBlock(0x68000, data, 10, 0x0010);

  ASSERT_TRUE(SendBankBlocks(rig.context));
  EXPECT_THAT(rig.Writes(), ElementsAre(Write{0x68000, 10}));
  EXPECT_THAT(rig.emulated.Peek(0x68000, 12),
              ElementsAre(0x3231, 0x3433, 0x3635, 0x3837, 0x3A39, 0x3C3B, 0, 0,
                          0, 0, 0x5555, 0x5555));
}

TEST(SendBankBlocksTest, RelocationEntryPastTheEndOfTheBlockEndsTheLoad) {
  // A Ma2Page entry on the first word of a two-word block: its third word
  // lies beyond the block, so no piece can ever hold it.
  BankChunks chunks;
  chunks.para = ParameterWords(2);
  chunks.rloc = std::vector<RlocItem>{{0, kMa2Page}};
  SendRig rig(chunks);
  rig.AddBlock(0x68000, rig.bank.parameterData, 2, 0x0010);
  EXPECT_FALSE(SendBankBlocks(rig.context));
  EXPECT_THAT(rig.errors.messages,
              ElementsAre(FormatText(
                  "Relocation entry at file offset %x runs past the end of "
                  "its parameter block",
                  rig.bank.parameterData)));
  EXPECT_THAT(rig.Writes(), IsEmpty());
}

TEST(SendBankBlocksTest, FailedRelocationEndsTheLoadWithItsOwnMessage) {
  BankChunks chunks;
  chunks.para = ParameterWords(8);
  chunks.rloc = std::vector<RlocItem>{{2, kMbPhiEnd}};  // no group open
  SendRig rig(chunks);
  rig.AddBlock(0x68000, rig.bank.parameterData, 8, 0x0010);
  EXPECT_FALSE(SendBankBlocks(rig.context));
  EXPECT_THAT(rig.errors.messages,
              ElementsAre("Mb end or phi unexpected relloc"));
  EXPECT_THAT(rig.Writes(), IsEmpty());
}

TEST(SendBankBlocksTest, FailedWriteNamesThePiecesAddress) {
  struct Case {
    const char* name;
    std::uint16_t kind;
    CardAddress failAt;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"SecondSamplePiece", 0x0011, 0x21000,
       "Error in loading bloc in card at address 21000"},
      {"SecondParameterPiece", 0x0010, 0x21000,
       "Error in loading bloc in card at address 21000"},
      {"FirstSamplePiece", 0x0011, 0x20000,
       "Error in loading bloc in card at address 20000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BankChunks chunks;
    chunks.samp = CountingBytes(0x4000);
    chunks.para = ParameterWords(8192);
    SendRig rig(chunks);
    const std::uint32_t data = (c.kind & 0xFF) == 0x10 ? rig.bank.parameterData
                                                       : rig.bank.sampleData;
    rig.AddBlock(0x20000, data, 8192, c.kind);
    rig.AddBlock(0x30000, data, 16, 0x0011);
    rig.emulated.FailWritesTouching(c.failAt, 1, 31);

    EXPECT_FALSE(SendBankBlocks(rig.context));
    EXPECT_THAT(rig.errors.messages,
                ElementsAre("Ioctl failed with code 31\n", c.message));
    // Neither block counts as sent: the one that failed stopped at the piece
    // that failed, and the one after it was never begun.
    EXPECT_EQ(rig.context.blocksSent, 0u);
    ASSERT_EQ(rig.context.blocks.size(), 2u);
    EXPECT_EQ(rig.context.blocks[0].cardAddress, c.failAt);
    EXPECT_EQ(rig.context.blocks[1].cardAddress, 0x30000u);
  }
}

TEST(SendBankBlocksTest, RelocationEntriesAreReadOncePerLoad) {
  BankChunks chunks;
  chunks.para = ParameterWords(16, {{1, 0x0003}, {9, 0x0003}});
  chunks.rloc = std::vector<RlocItem>{{1, kBlockOffset}, {9, kBlockOffset}};
  SendRig rig(chunks);
  rig.AddBlock(0x68020, rig.bank.parameterData, 8, 0x0010);
  rig.AddBlock(0x69040, rig.bank.parameterData + 16, 8, 0x0010);
  BankBlock& first = rig.context.blocks[0];
  BankBlock& second = rig.context.blocks[1];
  ASSERT_TRUE(SendBankBlock(rig.context, first));

  // The file's RLOC chunk loses its entries after the first block: the
  // second block is still relocated by the entries read at the start.
  const long rlocBody = static_cast<long>(rig.bank.builder.size()) - 12;
  const unsigned char ignored[] = {0xFF};
  ASSERT_EQ(std::fseek(rig.file.get(), rlocBody + 4, SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(ignored, 1, 1, rig.file.get()), 1u);
  ASSERT_EQ(std::fseek(rig.file.get(), rlocBody + 10, SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(ignored, 1, 1, rig.file.get()), 1u);
  std::fflush(rig.file.get());

  ASSERT_TRUE(SendBankBlock(rig.context, second));
  EXPECT_EQ(rig.emulated.Peek(0x68021, 1)[0], 0x8023);
  EXPECT_EQ(rig.emulated.Peek(0x69041, 1)[0], 0x9043);
}

}  // namespace
}  // namespace kestrun
