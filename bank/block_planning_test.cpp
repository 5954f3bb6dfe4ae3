/*
 * Checks how a bank's sample and parameter data are cut into blocks, how the blocks are placed in
 * free card memory, and how each refusal is reported. A test builds a bank file and a host copy of
 * the card's table, hands both to PlanBankBlocks, then compares the returned blocks, the two
 * address arrays, the edited table and the recorded messages with what it expects. The planning
 * edits the table it is given, so a case starts from a table of its own. CutBankBlocks is tested
 * with sizes alone, since it needs neither file nor table. Large sample chunks are declared by
 * their size field without writing the data.
 */
#include "bank/block_planning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bank/memory_table.h"
#include "bank/test_bank_builder.h"
#include "platform/recording_reporter.h"

namespace kestrun {
namespace {

using fixtures::Bytes;
using fixtures::CountingBytes;
using fixtures::EntriesOf;
using fixtures::MakeTable;
using fixtures::TableEntry;
using fixtures::TestBankBuilder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The slot shows up in the low half of a kind word's high byte, with the sample piece number above
// it: piece 1 of slot 2 gives 1 * 16 + 2 = 0x12, hence kind 0x1211.
constexpr int kSlot = 2;
constexpr std::uint16_t kParamKind = 0x0210;  // parameter pages of slot 2
// Start of the free entry in CardTable and the lowest address a planned block may have. It lies on
// neither a page nor a unit boundary, so a full page cannot start before 0x210000 and a full
// sample piece not before 0x240000.
constexpr CardAddress kFirstFree = 0x200300;

// A card of `memorySize` words: the ROM sound set, the control area with its
// MIDI mapping table and reserve, and free memory from 0x200300 on.
MemoryMappingTable CardTable(CardAddress memorySize = 0x400000) {
  // Entry 0 describes no block: its address field holds the memory size, which the checks below
  // read back as table.address(0).
  return MakeTable({{kMemorySize, memorySize},
                    {kRomBlock, 0},
                    {kControlArea, 0x200000},
                    {kMidiMapping, 0x2000E8},
                    {kMidiReserve, 0x200100},
                    {kFree, kFirstFree}},
                   memorySize);
}

// A bank file: an "IMAP" chunk, then "SAMP" when `sampleBytes` is not
// negative, then "PARA" with `parameterBytes` bytes. Bodies are written in
// full, so that the file offsets are those of real data.
struct Bank {
  TestBankBuilder builder;
  std::uint32_t sampleData = 0;     // offset of the first sample byte
  std::uint32_t parameterData = 0;  // offset of the first parameter byte
};

Bank MakeBank(long sampleBytes, std::size_t parameterBytes) {
  Bank bank;
  // Two end words make an "IMAP" body with both lists empty. The chunk also pushes the data chunks
  // away from the start of the file, so their offsets are not trivially small.
  bank.builder.Chunk("IMAP", fixtures::WordBytes({0xFFFF, 0xFFFF}));
  if (sampleBytes >= 0) {
    // Taken before the chunk is appended, while size() is still the place where its header will
    // start. The 8 bytes skipped are the four of the id and the four of the size field, as in
    // ReadChunkBody.
    bank.sampleData = static_cast<std::uint32_t>(bank.builder.size() + 8);
    bank.builder.Chunk("SAMP",
                       CountingBytes(static_cast<std::size_t>(sampleBytes)));
  }
  bank.parameterData = static_cast<std::uint32_t>(bank.builder.size() + 8);
  bank.builder.Chunk("PARA", CountingBytes(parameterBytes, 0x40));
  return bank;
}

// The part of a BankBlock that follows from the chunk sizes and the slot alone. The card address
// is left out because it depends on the table; ExpectPlacedAndRecorded checks it by rules instead
// of fixed values.
struct PlannedBlock {
  std::int32_t length;
  std::uint32_t fileOffset;
  std::uint16_t kind;

  bool operator==(const PlannedBlock&) const = default;
};

// GoogleTest finds this by argument lookup and uses it to print blocks in failure messages. The
// stream is set back to decimal so that later numbers are not printed in hex.
void PrintTo(const PlannedBlock& b, std::ostream* os) {
  *os << std::hex << "{0x" << b.length << " words at file 0x" << b.fileOffset
      << ", kind 0x" << b.kind << "}" << std::dec;
}

// The pointers refer into `planned`, which must outlive the result and must not grow or be moved
// from while the result is in use.
std::vector<const BankBlock*> ListOf(const std::vector<BankBlock>& planned) {
  std::vector<const BankBlock*> blocks;
  for (const BankBlock& b : planned) blocks.push_back(&b);
  return blocks;
}

// The type of the block that holds `address`.
std::uint16_t TypeAt(const MemoryMappingTable& table, CardAddress address) {
  // This value is returned when the address lies before the first block, so such an address never
  // matches a block's kind.
  std::uint16_t type = kEndOfTable;
  // Starts at 1 because entry 0 holds the memory size. A block runs up to the next entry's
  // address, so with ascending addresses the last entry at or below `address` wins: in CardTable,
  // 0x2002FF gives kMidiReserve and 0x200300 gives kFree.
  for (int i = 1; i < kTableEntries && table.type(i) != kEndOfTable; ++i) {
    if (table.address(i) <= address) type = table.type(i);
  }
  return type;
}

// Every block lies in memory that was free, wholly inside table blocks of
// its kind, apart from every other block, and within one unit; full sample
// pieces sit on aligned units and full parameter pages on pages.
void ExpectPlacedAndRecorded(const std::vector<const BankBlock*>& blocks,
                             const MemoryMappingTable& table) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const BankBlock& b = *blocks[i];
    SCOPED_TRACE(::testing::Message() << "block " << i);
    // The last word inside the block, not the one after it. This needs a length of at least 1;
    // with 0 it would name the word before the block.
    const CardAddress last = b.cardAddress + b.length - 1;
    EXPECT_GE(b.cardAddress, kFirstFree);
    EXPECT_LT(last, table.address(0));
    // Compares types and not entry addresses, because neighbouring blocks of the same kind may
    // share one table entry and a block then starts in the middle of it.
    EXPECT_EQ(TypeAt(table, b.cardAddress), b.kind);
    EXPECT_EQ(TypeAt(table, last), b.kind);
    // Both ends must fall in the same unit of 0x40000 words. A block of 0x20 words at 0x23FFF0
    // would end at 0x24000F, in unit 9 instead of 8, and fail here.
    EXPECT_EQ(b.cardAddress / 0x40000, last / 0x40000);
    if (b.length == 0x40000) {
      EXPECT_EQ(b.cardAddress % 0x40000, 0u);
    }
    if (b.length == 0x10000) {
      EXPECT_EQ(b.cardAddress % 0x10000, 0u);
    }
    // Looks at each pair once. The type checks above cannot replace this: two blocks of the same
    // kind laid over each other would both find their kind in the table.
    for (std::size_t j = 0; j < i; ++j) {
      const BankBlock& o = *blocks[j];
      EXPECT_TRUE(o.cardAddress + o.length <= b.cardAddress ||
                  b.cardAddress + b.length <= o.cardAddress)
          << "overlaps block " << j;
    }
  }
}

TEST(KindWordTest, SampleAndParameterKinds) {
  EXPECT_EQ(SampleKindWord(0, 2), 0x0211);
  EXPECT_EQ(SampleKindWord(16, 2), 0x0211);  // the high byte wraps
  EXPECT_EQ(SampleKindWord(1, 2), 0x1211);
  // 15 * 16 + 7 = 247 = 0xF7, the largest high byte there is before the piece number wraps.
  EXPECT_EQ(SampleKindWord(15, 7), 0xF711);
  // 127 * 16 = 0x7F0, of which the low byte 0xF0 is kept. The last possible piece thus shares its
  // kind word with piece 15.
  EXPECT_EQ(SampleKindWord(127, 0), 0xF011);
  EXPECT_EQ(ParameterKindWord(0), 0x0010);
  EXPECT_EQ(ParameterKindWord(7), 0x0710);
}

TEST(PlanBankBlocksTest, TableOfBanks) {
  // Sample lengths include 16 tail words in the last piece, which exists even when nothing is left
  // over: 0x80000 bytes make a full piece and one of 16 words. In FullPiecesAndRest, 0x100101
  // bytes are two full pieces and 0x101 bytes; halving drops the odd byte, so the last piece has
  // 0x80 + 16 words.
  struct Case {
    const char* name;
    long sampleBytes;  // -1: no "SAMP" chunk
    std::size_t parameterBytes;
    // Blocks in list order, file offsets relative to the data of their chunk
    // (sample blocks first).
    std::vector<PlannedBlock> blocks;
    // Splits the block list: indexes below it are sample blocks, the rest parameter pages. It
    // decides which chunk's data offset is added to an expected block and where the page addresses
    // begin.
    int samplePieces;
  } cases[] = {
      {"NoSampleChunk", -1, 0x100, {{0x80, 0, kParamKind}}, 0},
      {"EmptySampleData",
       0,
       0x100,
       {{16, 0, 0x0211}, {0x80, 0, kParamKind}},
       1},
      {"SampleDataInsideOnePiece",
       0x100,
       0x100,
       {{0x90, 0, 0x0211}, {0x80, 0, kParamKind}},
       1},
      {"OneFullSamplePiece",
       0x80000,
       0x100,
       {{0x40000, 0, 0x0211}, {16, 0x80000, 0x1211}, {0x80, 0, kParamKind}},
       2},
      {"FullPiecesAndRest",
       0x100101,
       0x100,
       {{0x40000, 0, 0x0211},
        {0x40000, 0x80000, 0x1211},
        {0x80 + 16, 0x100000, 0x2211},
        {0x80, 0, kParamKind}},
       3},
      {"OneParameterPage", -1, 0x20000, {{0x10000, 0, kParamKind}}, 0},
      {"TwoParameterPages",
       -1,
       0x30000,
       {{0x10000, 0, kParamKind}, {0x8000, 0x20000, kParamKind}},
       0},
      {"TwoFullParameterPages",
       -1,
       0x40000,
       {{0x10000, 0, kParamKind}, {0x10000, 0x20000, kParamKind}},
       0},
      {"LoneByteAfterFirstPageMakesNoSecondPage",
       -1,
       0x20001,
       {{0x10000, 0, kParamKind}},
       0},
      {"OddParameterSize", -1, 0x101, {{0x80, 0, kParamKind}}, 0},
      {"SingleParameterWord", -1, 2, {{1, 0, kParamKind}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bank bank = MakeBank(c.sampleBytes, c.parameterBytes);
    fixtures::UniqueFile file = bank.builder.Open();
    ASSERT_TRUE(file);
    MemoryMappingTable table = CardTable();
    SamplePieceAddresses samples;
    ParameterPageAddresses parameters;
    samples.fill(0xAAAA);  // stale values from an earlier load
    parameters.fill(0xAAAA);
    RecordingErrorReporter errors;

    const std::optional<std::vector<BankBlock>> plan =
        PlanBankBlocks(file.get(), samples, parameters, table, kSlot, errors);
    ASSERT_TRUE(plan);
    EXPECT_THAT(errors.messages, IsEmpty());

    const std::vector<const BankBlock*> blocks = ListOf(*plan);
    // A copy, because the case holds offsets relative to its chunk and the chunk's place in the
    // file is known only once MakeBank has built it.
    std::vector<PlannedBlock> expected = c.blocks;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      expected[i].fileOffset += static_cast<int>(i) < c.samplePieces
                                    ? bank.sampleData
                                    : bank.parameterData;
    }
    std::vector<PlannedBlock> planned;
    for (const BankBlock* b : blocks) {
      planned.push_back({b->length, b->fileOffset, b->kind});
    }
    // The order is compared too, since it is the order in which the blocks are uploaded.
    EXPECT_THAT(planned, ElementsAreArray(expected));

    // The cutting alone (what kestrun-bank info shows) gives the same
    // blocks, before any is placed.
    const BlockCuts cuts = CutBankBlocks(
        c.sampleBytes >= 0
            ? std::optional<BodySpan>(BodySpan{
                  bank.sampleData, static_cast<std::uint64_t>(c.sampleBytes)})
            : std::nullopt,
        BodySpan{bank.parameterData, c.parameterBytes}, kSlot);
    EXPECT_EQ(cuts.refusal, BlockCutRefusal::kNone);
    std::vector<PlannedBlock> cut;
    for (const BlockCut& b : cuts.blocks) {
      // The cutting counts in 64 bits and a planned block in 32. The sizes in these cases are far
      // below that limit, so the narrowing changes nothing.
      cut.push_back({static_cast<std::int32_t>(b.words),
                     static_cast<std::uint32_t>(b.fileOffset), b.kind});
    }
    EXPECT_THAT(cut, ElementsAreArray(expected));

    // The address tables name every block, and only the blocks.
    for (int k = 0; k < kSamplePieces; ++k) {
      // Entries past the last piece must be 0. The 0xAAAA fill above makes this prove that the
      // planning clears the whole array. blocks[k] is evaluated for sample pieces alone, so the
      // index stays inside the list.
      EXPECT_EQ(samples[k], k < c.samplePieces ? blocks[k]->cardAddress : 0u)
          << "piece " << k;
    }
    const std::size_t pages = blocks.size() - c.samplePieces;
    for (std::size_t p = 0; p < kParameterPages; ++p) {
      EXPECT_EQ(parameters[p],
                p < pages ? blocks[c.samplePieces + p]->cardAddress : 0u)
          << "page " << p;
    }
    ExpectPlacedAndRecorded(blocks, table);
  }
}

// What the cutting refuses, and what it has cut by then: the planning
// reports these (with its own messages) at the same points.
TEST(CutBankBlocksTest, RefusalsAndWhatWasCutBeforeThem) {
  // A last piece is always added, so 127 whole pieces of data make 128, the most allowed; with one
  // parameter page that gives 129 blocks. One more whole piece is refused before anything is cut.
  struct Case {
    const char* name;
    std::optional<std::uint64_t> sampleBytes;
    std::uint64_t parameterBytes;
    BlockCutRefusal refusal;
    std::size_t blocks;
  } cases[] = {
      {"128PiecesAreTaken", 127 * std::uint64_t{kSamplePieceBytes}, 2,
       BlockCutRefusal::kNone, 129},
      {"129PiecesAreNot", 128 * std::uint64_t{kSamplePieceBytes}, 2,
       BlockCutRefusal::kTooManySamplePieces, 0},
      {"NoParameterWord", 0x100, 1, BlockCutRefusal::kNoParameterWord, 0},
      {"TwoFullPages", std::nullopt, 2 * std::uint64_t{kParameterPageBytes},
       BlockCutRefusal::kNone, 2},
      {"MoreThanTwoPages", 0x100, 2 * std::uint64_t{kParameterPageBytes} + 2,
       BlockCutRefusal::kTooManyParameterPages, 2},  // the piece and page 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two offsets are arbitrary. The cutting does arithmetic on them and reads no data, so it
    // does not matter that the sample span may run past the parameter span's start.
    const BlockCuts cuts = CutBankBlocks(
        c.sampleBytes ? std::optional<BodySpan>(BodySpan{0x10, *c.sampleBytes})
                      : std::nullopt,
        BodySpan{0x1000, c.parameterBytes}, kSlot);
    EXPECT_EQ(cuts.refusal, c.refusal);
    EXPECT_EQ(cuts.blocks.size(), c.blocks);
  }
  EXPECT_EQ(SamplePiecesOf(0), 1u);
  EXPECT_EQ(SamplePiecesOf(kSamplePieceBytes - 1), 1u);
  EXPECT_EQ(SamplePiecesOf(kSamplePieceBytes), 2u);
  // The rest after page 0 is one byte, which counts as a second page but holds no whole word.
  // CutBankBlocks stops at such a page without a refusal.
  const ParameterPages lone = ParameterPagesOf(kParameterPageBytes + 1);
  EXPECT_EQ(lone.count, 2);
  EXPECT_EQ(lone.words[1], 0u);
  EXPECT_FALSE(lone.tooMany);
  // A single byte over two pages is enough: the size is compared in bytes, before any halving to
  // words.
  EXPECT_TRUE(ParameterPagesOf(2 * kParameterPageBytes + 1).tooMany);
}

TEST(PlanBankBlocksTest, SeventeenPiecesWrapTheKindWord) {
  // 16 full pieces and a rest: piece 16 shares the kind word of piece 0.
  Bank bank = MakeBank(-1, 0x100);
  // "SAMP" is appended after "PARA" here. The planning looks chunks up by id, so the sample blocks
  // still come first in its list.
  bank.sampleData = static_cast<std::uint32_t>(bank.builder.size() + 8);
  const std::uint32_t sampleBytes = 16 * kSamplePieceBytes + 0x100;
  bank.builder.ChunkWithSize("SAMP", sampleBytes);  // the data is never read
  fixtures::UniqueFile file = bank.builder.Open();
  // Sixteen full pieces alone take 0x400000 words, the whole of the default card, so this test
  // needs a larger one.
  MemoryMappingTable table = CardTable(0x1000000);
  SamplePieceAddresses samples;
  ParameterPageAddresses parameters;
  RecordingErrorReporter errors;

  const std::optional<std::vector<BankBlock>> planned =
      PlanBankBlocks(file.get(), samples, parameters, table, kSlot, errors);
  ASSERT_TRUE(planned);
  EXPECT_THAT(errors.messages, IsEmpty());
  const std::vector<const BankBlock*> blocks = ListOf(*planned);
  ASSERT_EQ(blocks.size(), 18u);
  for (int k = 0; k < 17; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(blocks[k]->kind, SampleKindWord(k, kSlot));
    EXPECT_EQ(blocks[k]->fileOffset, bank.sampleData + k * kSamplePieceBytes);
    EXPECT_EQ(blocks[k]->length, k < 16 ? 0x40000 : 0x80 + 16);
    EXPECT_EQ(samples[k], blocks[k]->cardAddress);
  }
  // 16 * 16 + 2 = 0x102 loses its top bit and leaves 0x02. The kind word therefore cannot tell
  // piece 16 from piece 0; their entries in the address array can.
  EXPECT_EQ(blocks[16]->kind, 0x0211);
  EXPECT_EQ(blocks[16]->kind, blocks[0]->kind);
  EXPECT_EQ(samples[17], 0u);
  EXPECT_EQ(blocks[17]->kind, kParamKind);
  EXPECT_EQ(parameters[0], blocks[17]->cardAddress);
  ExpectPlacedAndRecorded(blocks, table);
}

TEST(PlanBankBlocksTest, SampleDataOfOneHundredTwentyEightPiecesIsTaken) {
  // The largest sample data the address table holds passes the piece count;
  // here the planning goes on until the 64-entry table is full.
  fixtures::UniqueFile file =
      TestBankBuilder()
          .Chunk("PARA", CountingBytes(0x100))
          .ChunkWithSize("SAMP", 128 * kSamplePieceBytes - 1)
          .Open();
  // 128 units of 0x40000 words need 0x2000000 words. The card has more than that free, so the
  // table runs out of entries before the memory runs out.
  MemoryMappingTable table = CardTable(0x2400000);
  SamplePieceAddresses samples;
  ParameterPageAddresses parameters;
  RecordingErrorReporter errors;
  EXPECT_EQ(PlanBankBlocks(file.get(), samples, parameters, table, kSlot,
                           errors),
            std::nullopt);
  EXPECT_THAT(errors.messages,
              ElementsAre("No more available bloc in memory blck table. "
                          "Can't add new bloc."));
  // Pieces placed before the failure keep their addresses. The outputs are not rolled back, which
  // is why a caller has to discard them after a failure.
  EXPECT_NE(samples[0], 0u);
  // Index 63 is the last of the 64 entries, so no entry is left to split off another block.
  EXPECT_EQ(FindEndMarker(table), 63);
}

struct FailureCase {
  const char* name;
  TestBankBuilder bank;
  MemoryMappingTable table;
  std::vector<std::string> messages;
  bool tableUnchanged;  // refused before anything was placed
  int slot = kSlot;
};

std::vector<FailureCase> FailureCases() {
  const Bytes imap = fixtures::WordBytes({0xFFFF, 0xFFFF});
  // Free memory for one sample unit only.
  MemoryMappingTable oneUnit = MakeTable({{kMemorySize, 0x400000},
                                          {kRomBlock, 0},
                                          {kFree, 0x240000},
                                          {kRomBlock, 0x290000}});
  MemoryMappingTable noMemorySize = CardTable();
  // Entry 0 loses the type that the free space search requires. The search reports this and the
  // planner adds a message of its own, hence two messages for this case.
  noMemorySize.setType(0, kRomBlock);
  // 62 entries in use: the first placement needs one more entry than left.
  std::vector<TableEntry> crowded = {{kMemorySize, 0x400000}};
  for (int i = 1; i < 62; ++i) {
    crowded.push_back({kRomBlock, static_cast<CardAddress>(i) * 0x1000});
  }
  // This entry gets index 62, which leaves index 63 for the end marker. Recording 0x80 words here
  // would split the free block and need a further entry, although there is ample memory.
  crowded.push_back({kFree, 0x200000});
  MemoryMappingTable full = MakeTable(crowded);

  return {
      {"NoParameterChunk",
       TestBankBuilder()
           .Chunk("IMAP", imap)
           .Chunk("SAMP", CountingBytes(0x100)),
       CardTable(),
       {"Chunk PARA not found in user bank"},
       true},
      {"EmptyParameterData",
       TestBankBuilder().Chunk("PARA"),
       CardTable(),
       {"Chunk PARA is too short in user bank: 0 bytes, a parameter page "
        "needs at least 2"},
       true},
      {"SingleParameterByte",
       TestBankBuilder().Chunk("SAMP", CountingBytes(0x100)).Chunk("PARA", {7}),
       CardTable(),
       {"Chunk PARA is too short in user bank: 1 bytes, a parameter page "
        "needs at least 2"},
       true},
      {"MoreThanTwoParameterPages",
       TestBankBuilder().Chunk("PARA", CountingBytes(0x40001)),
       CardTable(),
       {"More than 2 parameters page"},
       false},
      {"TooManySamplePieces",
       TestBankBuilder()
           .Chunk("PARA", CountingBytes(0x100))
           .ChunkWithSize("SAMP", 128 * kSamplePieceBytes),
       CardTable(0x2400000),
       {"Too many sample pieces in user bank: 129, the card takes at most 128"},
       true},
      {"SampleSizeCutShort",
       TestBankBuilder().Chunk("PARA", CountingBytes(0x100)).Raw("SAMP").U16(1),
       CardTable(),
       {"Chunk SAMP is cut short in user bank"},
       true},
      {"ParameterSizeCutShort",
       TestBankBuilder().Chunk("SAMP", CountingBytes(0x10)).Raw("PARA").U16(1),
       CardTable(),
       {"Chunk PARA is cut short in user bank"},
       true},
      {"SampleChunkOfTwoGigabytes",
       TestBankBuilder()
           .Chunk("PARA", CountingBytes(0x100))
           .ChunkWithSize("SAMP", 0x80000000u),
       CardTable(),
       {"Chunk SAMP is too large in user bank (2147483648 bytes)"},
       true},
      {"ParameterChunkOfFourGigabytes",
       TestBankBuilder().ChunkWithSize("PARA", 0xFFFFFFFFu),
       CardTable(),
       {"Chunk PARA is too large in user bank (4294967295 bytes)"},
       true},
      {"NotEnoughFreeSpace",
       TestBankBuilder().Chunk("PARA", CountingBytes(0x20000)),
       MakeTable({{kMemorySize, 0x400000}, {kRomBlock, 0}, {kFree, 0x3F8000}}),
       {"Not enough free space on card"},
       true},
      {"SpaceRunsOutAfterFirstPiece",
       TestBankBuilder()
           .Chunk("PARA", CountingBytes(0x100))
           .ChunkWithSize("SAMP", 2 * kSamplePieceBytes),
       oneUnit,
       {"Not enough free space on card"},
       false},
      {"TableWithoutMemorySize",
       TestBankBuilder().Chunk("PARA", CountingBytes(0x100)),
       noMemorySize,
       {"Error in Memory Block Definition, memory size type not found",
        "Error in spliting Memory Mapping"},
       true},
      {"TableFull",
       TestBankBuilder().Chunk("PARA", CountingBytes(0x100)),
       full,
       {"No more available bloc in memory blck table. Can't add new bloc."},
       true},
      {"SlotOutOfRange",
       TestBankBuilder().Chunk("PARA", CountingBytes(0x100)),
       CardTable(),
       {"Bank slot 8 does not exist, the card has 8"},
       true,
       8},
  };
}

TEST(PlanBankBlocksTest, FailuresReportOnceAndReturnNoList) {
  // The cases are taken by non-const reference because the planning edits c.table in place;
  // `before` keeps the table as it was for the comparison.
  for (FailureCase& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    fixtures::UniqueFile file = c.bank.Open();
    ASSERT_TRUE(file);
    const MemoryMappingTable before = c.table;
    SamplePieceAddresses samples;
    ParameterPageAddresses parameters;
    samples.fill(0xAAAA);
    parameters.fill(0xAAAA);
    RecordingErrorReporter errors;

    EXPECT_EQ(PlanBankBlocks(file.get(), samples, parameters, c.table, c.slot,
                             errors),
              std::nullopt);
    EXPECT_THAT(errors.messages, ElementsAreArray(c.messages));
    if (c.tableUnchanged) {
      EXPECT_THAT(EntriesOf(c.table), ElementsAreArray(EntriesOf(before)));
      // Zeros, not the 0xAAAA fill: the arrays are cleared before the first check. The planner
      // stores an address only after the block is recorded, so TableFull, where a place had
      // already been chosen, leaves zeros as well.
      EXPECT_THAT(samples, ::testing::Each(0u));
      EXPECT_THAT(parameters, ::testing::Each(0u));
    } else {
      // In SpaceRunsOutAfterFirstPiece the free block has 0x50000 words from 0x240000. The first
      // piece takes 0x40000 of them, and the 0x10000 left cannot hold the second, so the table has
      // changed by the time of the failure.
      EXPECT_THAT(EntriesOf(c.table),
                  ::testing::Not(ElementsAreArray(EntriesOf(before))));
    }
  }
}

TEST(PlanBankBlocksTest, ThirdParameterPageIsRefusedAfterTheFirstIsPlanned) {
  fixtures::UniqueFile file =
      TestBankBuilder().Chunk("PARA", CountingBytes(0x40001)).Open();
  MemoryMappingTable table = CardTable();
  SamplePieceAddresses samples;
  ParameterPageAddresses parameters;
  RecordingErrorReporter errors;
  EXPECT_EQ(PlanBankBlocks(file.get(), samples, parameters, table, kSlot,
                           errors),
            std::nullopt);
  // 0x40001 bytes leave 0x20001 after the first page, one more than a page holds. The refusal is
  // looked at after the cut blocks have been planned, so page 0 is already placed.
  EXPECT_THAT(errors.messages, ElementsAre("More than 2 parameters page"));
  // The first page is in the table, on a whole page of what was free.
  ASSERT_NE(parameters[0], 0u);
  EXPECT_EQ(parameters[1], 0u);
  EXPECT_EQ(parameters[0] % 0x10000, 0u);
  EXPECT_EQ(TypeAt(table, parameters[0]), kParamKind);
  // The last word of the page, which shows that the entry covers its full 0x10000 words.
  EXPECT_EQ(TypeAt(table, parameters[0] + 0xFFFF), kParamKind);
}

TEST(PlanBankBlocksTest, BlocksFollowTheTableAsEarlierBlocksLeftIt) {
  // Two pages side by side end up as one entry of their common kind, and
  // later blocks never land on earlier ones.
  Bank bank = MakeBank(0x80000, 0x40000);
  fixtures::UniqueFile file = bank.builder.Open();
  MemoryMappingTable table = CardTable();
  SamplePieceAddresses samples;
  ParameterPageAddresses parameters;
  RecordingErrorReporter errors;
  const std::optional<std::vector<BankBlock>> planned =
      PlanBankBlocks(file.get(), samples, parameters, table, kSlot, errors);
  ASSERT_TRUE(planned);
  const std::vector<const BankBlock*> blocks = ListOf(*planned);
  // The 0x80000 sample bytes make a full piece and a tail piece of 16 words; the 0x40000 parameter
  // bytes make two full pages.
  ASSERT_EQ(blocks.size(), 4u);
  ExpectPlacedAndRecorded(blocks, table);
  int parameterEntries = 0;
  for (const TableEntry& e : EntriesOf(table)) {
    if (e.type == kParamKind) ++parameterEntries;
  }
  EXPECT_EQ(parameters[1], parameters[0] + 0x10000);
  // Both pages carry the same kind word and touch, so the table holds them as one entry. Code that
  // walks the table must not expect an entry per page.
  EXPECT_EQ(parameterEntries, 1);
  EXPECT_THAT(errors.messages, IsEmpty());
}

}  // namespace
}  // namespace kestrun
