/*
 * Checks the preparation of a bank load against an emulated card, then the placement of the MIDI
 * mapping table and the transfer buffer rules on their own. Rig builds a bank file from chunks,
 * lays out the card memory, keeps a copy of it and runs PrepareBankLoad; the tests then compare
 * the context, the reported messages, the recorded driver calls and the card memory. A failure
 * case plants its fault after the Rig is built and before Prepare runs. The PlaceMidiMapping tests
 * need neither file nor card memory: they fill in the table, controlIndex and midiWords that
 * PrepareBankLoad would have computed before that step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bank/bank_load_context.h"
#include "bank/bank_load_test_fixture.h"
#include "bank/memory_table.h"
#include "card/card_rig.h"
#include "platform/recording_reporter.h"

namespace kestrun {
namespace {

using fixtures::BankChunks;
using fixtures::BanksWithFirstFields;
using fixtures::BuildBank;
using fixtures::Bytes;
using fixtures::EntriesOf;
using fixtures::FactoryTable;
using fixtures::ImapBody;
using fixtures::ImapItem;
using fixtures::LayOutCard;
using fixtures::MakeTable;
using fixtures::TableEntry;
using fixtures::TestBankBuilder;
using fixtures::UniqueFile;
using fixtures::WordBytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Counted in card words. The same number must go into entry 0 of the table and into the emulated
// card, since a last free block ends at the size entry 0 gives.
constexpr std::uint32_t kMemory = 0x100000;
// The low 16 bits are 0, so this is card page 4, offset 0, and both table reads of the preparation
// stay inside that page.
constexpr CardAddress kMap = 0x40000;

// The card with a factory-like layout, and the bank load context over it.
struct Rig {
  // The table and the memory size are separate arguments that must agree: a caller that changes
  // one passes the other too, as the NotEnoughFreeSpace case does with 0x50000.
  explicit Rig(const BankChunks& chunks = {},
               const MemoryMappingTable& table = FactoryTable(kMemory, kMap),
               const SoundBankDefinition& banks = {},
               std::uint32_t memory = kMemory)
      : cardRig(memory), bank(BuildBank(chunks)), file(bank.Open()) {
    // The layout goes in before the copy is taken, so that a later difference from the copy can
    // come only from the code under test.
    LayOutCard(emulated, kMap, table, banks);
    before = emulated.Memory();
  }

  bool Prepare() { return PrepareBankLoad(context); }

  // The order of these members matters, because C++ initializes them as declared: the references
  // and the connection need cardRig, the connection needs errors, the file needs bank, and the
  // context needs the file, the connection and errors. The context goes on pointing at its
  // neighbours, so a Rig must stay where it was built.
  CardRig cardRig;
  EmulatedCard& emulated = cardRig.card;
  RecordingDevice& device = cardRig.device;
  RecordingErrorReporter errors;
  CardConnection card = cardRig.Connect(&errors);
  fixtures::BuiltBank bank;
  UniqueFile file;
  BankLoadContext context{file.get(), nullptr, card, errors};
  // The card memory as it stood once the layout was in place; the constructor body fills it.
  std::vector<std::uint16_t> before;
};

// The size grows by 2 words for a program entry and by 3 for an entry of the second list, over a
// fixed 404. Three programs and two seconds give 404 + 6 + 6 = 416, and 16182 programs give 404 +
// 32364 = 32768, which is exactly 0x8000 and still accepted, because the limit refuses only what
// is greater.
TEST(PrepareBankLoadTest, CountsTheImapListsAndSizesTheMidiMapping) {
  struct Case {
    std::vector<ImapItem> programs;
    std::vector<ImapItem> seconds;
    int programCount;
    int secondCount;
    int midiWords;
  };
  const std::vector<Case> cases = {
      {{}, {}, 0, 0, 404},
      {{{1, 0, 0, 0}, {2, 0, 0, 4}, {3, 1, 0, 8}},
       {{7, 3, 0, 2}, {8, 4, 0, 6}},
       3,
       2,
       416},
      // The largest table one card write takes.
      {std::vector<ImapItem>(16182, ImapItem{7, 0, 0, 0}),
       {},
       16182,
       0,
       0x8000},
  };
  for (const Case& c : cases) {
    BankChunks chunks;
    chunks.imap = ImapBody(c.programs, c.seconds);
    Rig rig(chunks);
    ASSERT_TRUE(rig.Prepare()) << ::testing::PrintToString(rig.errors.messages);
    EXPECT_EQ(rig.context.programCount, c.programCount);
    EXPECT_EQ(rig.context.secondCount, c.secondCount);
    EXPECT_EQ(rig.context.midiWords, c.midiWords);
    // An entry takes three words in the file and each list ends with one 0xFFFF, so the second
    // case gives 3 * 5 + 2 = 17 words, and two empty lists still give 2.
    EXPECT_EQ(
        rig.context.imapWords.size(),
        static_cast<std::size_t>(3 * (c.programCount + c.secondCount) + 2));
  }
}

TEST(PrepareBankLoadTest, ReadsTheTablesOnceAndWritesNothing) {
  Rig rig;
  ASSERT_TRUE(rig.Prepare());
  EXPECT_THAT(rig.errors.messages, IsEmpty());

  // The address is asked for twice: ReadCardTables needs it to find the two tables, and
  // PrepareBankLoad asks again for the address it looks up in the table just read. The exact list
  // also shows that no write call was made.
  std::vector<DWORD> codes;
  for (const DriverCall& call : rig.device.calls) codes.push_back(call.code);
  EXPECT_THAT(codes, ElementsAre(kIoctlGetMemMapAddress, kIoctlReadCardMemory,
                                 kIoctlReadCardMemory, kIoctlGetMemMapAddress));
  const std::vector<DriverCall> reads =
      rig.device.CallsOf(kIoctlReadCardMemory);
  EXPECT_EQ(reads[0].page, 4u);
  EXPECT_EQ(reads[0].offset, 0u);
  EXPECT_EQ(reads[0].count, 192u);
  // The bank definition starts right behind the 192 words of the memory table, at 0x40000 + 192,
  // so the page stays 4 and only the offset moves.
  EXPECT_EQ(reads[1].page, 4u);
  EXPECT_EQ(reads[1].offset, 192u);
  EXPECT_EQ(reads[1].count, 40u);
  EXPECT_EQ(rig.emulated.Memory(), rig.before);

  const BankLoadContext& c = rig.context;
  EXPECT_EQ(c.mapAddress, kMap);
  EXPECT_EQ(c.controlIndex, 2);
  EXPECT_EQ(c.newControlArea, kNoCardAddress);
  EXPECT_EQ(c.slot, 0);
  ASSERT_EQ(c.blocks.size(), 1u);
  EXPECT_EQ(c.blocks[0].length, 0x100);
  EXPECT_EQ(c.blocks[0].fileOffset, rig.bank.parameterData);
  EXPECT_EQ(c.blocks[0].kind, 0x0010);
  EXPECT_EQ(c.parameterPageAddresses[0], c.blocks[0].cardAddress);
  // 0 stands for a page the bank does not have; ImapPagesPlanned relies on that to refuse entries
  // for page 1.
  EXPECT_EQ(c.parameterPageAddresses[1], 0u);
  ASSERT_FALSE(c.transfer.empty());
  EXPECT_EQ(c.transfer.address() % kTransferAlignment, 0u);

  // The MIDI mapping table and its reserve follow the control area in the
  // host copy; the parameter page is recorded after them.
  const std::vector<TableEntry> entries = EntriesOf(c.table);
  ASSERT_GE(entries.size(), 6u);
  // The control area takes 232 words. The default "IMAP" chunk leads to 406 words of mapping, 404
  // plus 2 for a single program entry, so the reserve starts 406 words later.
  EXPECT_EQ(entries[3], (TableEntry{kMidiMapping, kMap + 232}));
  EXPECT_EQ(entries[4], (TableEntry{kMidiReserve, kMap + 232 + 406}));
}

// The first fields include 0x100 and 0x10000, whose low byte or low word is 0. A test on part of
// the field would take slot 1 or 2 as free; the whole 32-bit value leads to slot 4.
TEST(PrepareBankLoadTest, ChoosesTheFirstSlotWhoseFirstFieldIsZero) {
  Rig rig({}, FactoryTable(kMemory, kMap),
          BanksWithFirstFields({1, 0x100, 0x10000, 0xFFFFFFFF, 0, 7, 8, 9}));
  ASSERT_TRUE(rig.Prepare());
  EXPECT_EQ(rig.context.slot, 4);
  ASSERT_FALSE(rig.context.blocks.empty());
  // The slot number sits in the bits from 8 upwards of the block kind: slot 0 gives 0x0010, and
  // slot 4 gives 0x0400 + 0x0010 = 0x0410.
  EXPECT_EQ(rig.context.blocks[0].kind, 0x0410);
}

// The preparation reads the "RLOC" entries; a chunk it cannot use fails
// nothing yet: its message waits in the table for the first parameter piece.
TEST(PrepareBankLoadTest, ReadsTheRelocationEntriesAndKeepsTheirFault) {
  struct Case {
    const char* name;
    std::optional<std::vector<fixtures::RlocItem>> rloc;
    std::size_t entries;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"TwoEntries",
       std::vector<fixtures::RlocItem>{{3, kBlockOffset}, {9, kMa2Loop}}, 2,
       ""},
      {"NoChunk", std::nullopt, 0, "Chunk RLOC not found in user bank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BankChunks chunks;
    chunks.rloc = c.rloc;
    Rig rig(chunks);
    ASSERT_TRUE(rig.Prepare());
    EXPECT_THAT(rig.errors.messages, IsEmpty());
    const RelocationTable& table = rig.context.relocations;
    EXPECT_EQ(table.fault, c.fault);
    ASSERT_EQ(table.entries.size(), c.entries);
    if (c.entries == 2) {
      // The first number of a relocation item counts words of the parameter data, while the table
      // holds byte offsets in the file: word 3 becomes 6 bytes and word 9 becomes 18 bytes past
      // the start of the data.
      EXPECT_EQ(table.entries[0].offset, rig.bank.parameterData + 6);
      EXPECT_EQ(table.entries[1].offset, rig.bank.parameterData + 18);
      EXPECT_EQ(table.entries[1].kind, kMa2Loop);
    }
    // Preparation reads the entries but leaves the group state at its start value for the upload.
    EXPECT_EQ(rig.context.relocationGroup.state, 0);
  }
}

// A table whose end marker sits at index 63: no entry can be added.
MemoryMappingTable FullTable() {
  std::vector<TableEntry> entries = {{kMemorySize, kMemory},
                                     {kRomBlock, 0},
                                     {kControlArea, kMap},
                                     {kFree, kMap + 232}};
  // Four fixed entries and 59 filler blocks make 63, at indices 0 to 62, which pushes the end
  // marker to index 63. The first filler starts at 0x50000, so the free block at index 3 is long
  // enough for the mapping and the load fails on the number of entries, not on space.
  for (int i = 0; entries.size() < 63; ++i) {
    entries.push_back({0x0E00, static_cast<CardAddress>(0x50000 + 0x100 * i)});
  }
  return MakeTable(entries, kMemory);
}

// A case damages one of the bank chunks, the host tables, the emulated card or the context, and
// lists the messages in the order they must appear. Some faults are found only after the host copy
// of the table has been changed; the card must still be untouched, because preparation edits
// nothing but that copy.
TEST(PrepareBankLoadTest, EveryFailureIsReportedAndLeavesTheCardAsItWas) {
  struct Case {
    const char* name;
    std::function<void(BankChunks&)> bank;
    MemoryMappingTable table;
    SoundBankDefinition banks;
    std::function<void(EmulatedCard&)> card;
    std::function<void(BankLoadContext&)> context;
    std::vector<std::string> messages;
    std::uint32_t memory = kMemory;
    // For faults that whole chunks cannot express, such as a size field that disagrees with the
    // body or is itself cut short.
    Bytes rawFile = {};  // when not empty, the bank file instead of `bank`
  };
  // Hooks that change nothing. A case must fill its three hooks, because the loop calls them
  // unconditionally and calling an empty std::function throws.
  const auto same = [](BankChunks&) {};
  const auto plain = [](EmulatedCard&) {};
  const auto asIs = [](BankLoadContext&) {};
  const MemoryMappingTable factory = FactoryTable(kMemory, kMap);
  // InsertEntry reports this itself, and PlaceMidiMapping then adds its own message, so the case
  // expects both in that order.
  const std::string insertRefused =
      "No more available bloc in memory blck table. Can't add new bloc.";

  // The three raw files share one message. A size of 100 is more than the 4 body bytes left, and
  // the cut size field yields no size at all. The size 0xFFFFFFF0 fails in the same way because
  // ReadImapChunk compares it with the bytes left before it compares it with the largest table.
  const std::vector<Case> cases = {
      {"NoImapChunk",
       [](BankChunks& s) { s.imap.reset(); },
       factory,
       {},
       plain,
       asIs,
       {"Chunk IMAP not found in user bank"}},
      {"ImapBodyShorterThanItsSize",
       same,
       factory,
       {},
       plain,
       asIs,
       {"Error in reading chunk IMAP"},
       kMemory,
       TestBankBuilder()
           .ChunkWithSize("IMAP", 100, WordBytes({0xFFFF, 0xFFFF}))
           .bytes()},
      {"ImapSizeFieldCutByTheEndOfTheFile",
       same,
       factory,
       {},
       plain,
       asIs,
       {"Error in reading chunk IMAP"},
       kMemory,
       TestBankBuilder().Raw("IMAP").Raw(Bytes{0x04, 0x00}).bytes()},
      {"HugeImapSizeInAShortFile",
       same,
       factory,
       {},
       plain,
       asIs,
       {"Error in reading chunk IMAP"},
       kMemory,
       TestBankBuilder()
           .ChunkWithSize("IMAP", 0xFFFFFFF0u, WordBytes({0xFFFF, 0xFFFF}))
           .bytes()},
      {"ProgramListNotEnded",
       [](BankChunks& s) {
         // Two complete entries and then the end of the body, with no 0xFFFF where a third entry
         // could start.
         s.imap = WordBytes({5, 0, 0x10, 6, 0, 0x20});
       },
       factory,
       {},
       plain,
       asIs,
       {"Bad 'IMAP' Chunk: ProgramList not ended by 0xFFFF"}},
      {"ProgramEntryCutByTheBodyEnd",
       [](BankChunks& s) {
         // The 0xFFFF is the second word of an entry that began with 5, so it does not count as an
         // end mark, and the body stops inside that entry.
         s.imap = WordBytes({5, 0xFFFF});
       },
       factory,
       {},
       plain,
       asIs,
       {"Bad 'IMAP' Chunk: ProgramList not ended by 0xFFFF"}},
      {"SecondListNotEnded",
       [](BankChunks& s) {
         // The first word closes an empty program list; the second list then has one full entry
         // and no end mark.
         s.imap = WordBytes({0xFFFF, 1, 2, 3});
       },
       factory,
       {},
       plain,
       asIs,
       {"Bad 'IMAP' Chunk: SecondList not ended by 0xFFFF"}},
      // 16183 entries: 404 + 2 * 16183 + 3 = 32773 words, more than one
      // card write takes.
      {"MidiMappingTooBigForOneWrite",
       [](BankChunks& s) {
         s.imap = ImapBody(std::vector<ImapItem>(16183, ImapItem{1, 0, 0, 0}),
                           {{1, 1, 0, 0}});
       },
       factory,
       {},
       plain,
       asIs,
       {"Bad 'IMAP' Chunk: a MIDI mapping table of 32773 words is more than "
        "one card write of 32768 words"}},
      {"PageIndexTwo",
       [](BankChunks& s) {
         // The third number of an item is the page index. Index 2 is refused by CountImapEntries,
         // before any call to the card.
         s.imap = ImapBody({}, {{1, 1, 2, 0}});
       },
       factory,
       {},
       plain,
       asIs,
       {"Bad 'IMAP' Chunk: parameter page index 2 (a bank has pages 0 and 1)"}},
      {"PageOneOfABankWithOnePage",
       [](BankChunks& s) {
         // Index 1 passes CountImapEntries, which does not yet know how many pages the bank has.
         // The entry is refused only after PlanBankBlocks has left the address of page 1 at 0.
         s.imap = ImapBody({{3, 0, 1, 0}}, {});
       },
       factory,
       {},
       plain,
       asIs,
       {"Bad 'IMAP' Chunk: an entry refers to parameter page 1, which the "
        "bank does not have"}},
      {"AddressQueryFails",
       same,
       factory,
       {},
       [](EmulatedCard& d) {
         // The second argument picks the call that fails: 1 is the query made inside
         // ReadCardTables.
         d.FailCall(kIoctlGetMemMapAddress, 1, FaultRepeat::kOnce, 31);
       },
       asIs,
       {"Error in API GetMemMapAddress"}},
      {"TableReadFails",
       same,
       factory,
       {},
       [](EmulatedCard& d) {
         // The read failure shows up twice, first as the ioctl message and then as the message of
         // ReadCardTables, which names the table that was lost.
         d.FailCall(kIoctlReadCardMemory, 1, FaultRepeat::kOnce, 31);
       },
       asIs,
       {"Ioctl failed with code 31\n", "Can't UpLoad Memory Block Definition"}},
      {"BankDefinitionReadFails",
       same,
       factory,
       {},
       [](EmulatedCard& d) {
         // The first read, of the memory table, succeeds; the second one fetches the bank
         // definition, hence the other message.
         d.FailCall(kIoctlReadCardMemory, 2, FaultRepeat::kOnce, 31);
       },
       asIs,
       {"Ioctl failed with code 31\n", "Can't UpLoad Sound Bank Definition"}},
      {"SecondAddressQueryFails",
       same,
       factory,
       {},
       [](EmulatedCard& d) {
         // The second query is the one PrepareBankLoad makes after the tables are read, so it ends
         // with the search message and not with the API message.
         d.FailCall(kIoctlGetMemMapAddress, 2, FaultRepeat::kOnce, 31);
       },
       asIs,
       {"Error in searching MemMapAdd in Memory Mapping"}},
      {"NoEntryAtMemMapAdd",
       same,
       MakeTable({{kMemorySize, kMemory},
                  {kRomBlock, 0},
                  {kControlArea, kMap + 1},
                  {kFree, kMap + 233}},
                 kMemory),
       {},
       plain,
       asIs,
       {"Error in searching MemMapAdd in Memory Mapping"}},
      {"EntryAtMemMapAddOnlyAfterTheEndMarker",
       same,
       [] {
         // Three entries put the end marker at index 3. FindControlEntry stops there, so the
         // matching address written to index 4 below must not be found.
         MemoryMappingTable t = MakeTable(
             {{kMemorySize, kMemory}, {kRomBlock, 0}, {kFree, 0x30000}},
             kMemory);
         t.setType(4, kControlArea);
         t.setAddress(4, kMap);
         return t;
       }(),
       {},
       plain,
       asIs,
       {"Error in searching MemMapAdd in Memory Mapping"}},
      {"ControlAreaBlockOf231Words",
       same,
       MakeTable({{kMemorySize, kMemory},
                  {kRomBlock, 0},
                  {kControlArea, kMap},
                  {kFree, kMap + 231}},
                 kMemory),
       {},
       plain,
       asIs,
       {"Bad Memory Mapping size (!=136)"}},
      {"MidiMappingAlreadyAfterTheControlArea",
       same,
       MakeTable({{kMemorySize, kMemory},
                  {kRomBlock, 0},
                  {kControlArea, kMap},
                  {kMidiMapping, kMap + 232},
                  {kMidiReserve, kMap + 700},
                  {kFree, kMap + 1212}},
                 kMemory),
       {},
       plain,
       asIs,
       {}},
      {"FullTableRefusesTheMidiMapping",
       same,
       FullTable(),
       {},
       plain,
       asIs,
       {insertRefused, "Can't insert midi map block"}},
      {"AllEightSlotsInUse",
       same,
       factory,
       BanksWithFirstFields({1, 1, 1, 1, 1, 1, 1, 1}),
       plain,
       asIs,
       {"8 Sound Bank already in card!"}},
      {"NotEnoughFreeSpace",
       [](BankChunks& s) { s.para = fixtures::CountingBytes(0x20000); },
       FactoryTable(0x50000, kMap),
       {},
       plain,
       asIs,
       {"Not enough free space on card"},
       0x50000},
      {"NoParaChunk",
       [](BankChunks& s) { s.para.reset(); },
       factory,
       {},
       plain,
       asIs,
       {"Chunk PARA not found in user bank"}},
      {"TransferBufferCannotBeAllocated",
       same,
       factory,
       {},
       plain,
       [](BankLoadContext& c) {
         // An empty buffer is how a failed allocation appears to AllocateTransfer. The hook is
         // replaced before Prepare, which calls it as its last step.
         c.allocateTransfer = [] { return TransferBuffer(); };
       },
       {"Can't allocate buffer to load param & pcm"}},
      {"TransferBufferInCrossPage",
       same,
       factory,
       {},
       plain,
       [](BankLoadContext& c) {
         // An allocation that succeeds at an address the loader refuses: 0xE000 plus the 0x2000
         // bytes of the buffer is 0x10000, whose low 16 bits are below 0x1000.
         c.allocateTransfer = [] { return TransferBuffer::Allocate(0xE000); };
       },
       {"Buffer in cross page"}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BankChunks chunks;
    c.bank(chunks);
    Rig rig(chunks, c.table, c.banks, c.memory);
    if (!c.rawFile.empty()) {
      rig.file = TestBankBuilder::OpenBytes(c.rawFile);
      // The context keeps a plain file pointer taken when the Rig was built, so it must be set
      // again once the file is replaced, or it would go on naming the earlier one.
      rig.context.file = rig.file.get();
    }
    c.card(rig.emulated);
    c.context(rig.context);

    EXPECT_FALSE(rig.Prepare());
    // The list is compared whole, so an extra message fails the case as well. For a mapping table
    // already behind the control area the list is empty: PlaceMidiMapping only sets
    // bankAlreadyLoaded and returns false.
    EXPECT_EQ(rig.errors.messages, c.messages);
    EXPECT_EQ(rig.device.CountOf(kIoctlWriteCardMemory), 0u);
    EXPECT_TRUE(rig.device.PortWrites().empty());
    EXPECT_EQ(rig.emulated.Memory(), rig.before);
  }
}

TEST(PrepareBankLoadTest, PageOneIsAcceptedWhenTheBankHasTwoPages) {
  BankChunks chunks;
  chunks.imap = ImapBody({{3, 0, 1, 0x20}}, {{4, 4, 1, 0x30}});
  // A card page is 0x10000 words, or 0x20000 bytes, so the 0x100 bytes beyond that need a second
  // page.
  chunks.para = fixtures::CountingBytes(0x20000 + 0x100);
  Rig rig(chunks);
  ASSERT_TRUE(rig.Prepare()) << ::testing::PrintToString(rig.errors.messages);
  EXPECT_NE(rig.context.parameterPageAddresses[1], 0u);
}

// Placement of the MIDI mapping table on host tables, midiWords = 404: the
// table and its reserve need 916 words.
TEST(PlaceMidiMappingTest, TableOfLayouts) {
  constexpr CardAddress kAfter = kMap + 232;  // 0x400E8
  struct Case {
    const char* name;
    std::vector<TableEntry> entries;
    CardAddress endAddress;
    int controlIndex;
    std::vector<TableEntry> expected;
    CardAddress newControlArea;
  };
  // The need is 404 words of mapping plus 512 of reserve. A free block of 916 words loses its
  // entry, while one of 917 keeps an entry for the last word. A block of 915 is too small, so the
  // check that the control area is 232 words long is never reached, and a new control area goes to
  // 0x60000 with the mapping at 0x60000 + 232 = 0x600E8. The old control area entry stays in the
  // table.
  const std::vector<Case> cases = {
      {"FreeBlockExactlyConsumed",
       {{kMemorySize, 0x100000},
        {kRomBlock, 0},
        {0x0110, 0x10000},
        {kFree, 0x20000},
        {0x0210, 0x30000},
        {kControlArea, kMap},
        {kFree, kAfter},
        {0x0310, kAfter + 916},
        {kFree, 0x50000}},
       0x100000,
       5,
       {{kMemorySize, 0x100000},
        {kRomBlock, 0},
        {0x0110, 0x10000},
        {kFree, 0x20000},
        {0x0210, 0x30000},
        {kControlArea, kMap},
        {kMidiMapping, kAfter},
        {kMidiReserve, kAfter + 404},
        {0x0310, kAfter + 916},
        {kFree, 0x50000},
        {kEndOfTable, 0x100000}},
       kNoCardAddress},
      {"FreeBlockOneWordLonger",
       {{kMemorySize, 0x100000},
        {kRomBlock, 0},
        {0x0110, 0x10000},
        {kFree, 0x20000},
        {0x0210, 0x30000},
        {kControlArea, kMap},
        {kFree, kAfter},
        {0x0310, kAfter + 917},
        {kFree, 0x50000}},
       0x100000,
       5,
       {{kMemorySize, 0x100000},
        {kRomBlock, 0},
        {0x0110, 0x10000},
        {kFree, 0x20000},
        {0x0210, 0x30000},
        {kControlArea, kMap},
        {kMidiMapping, kAfter},
        {kMidiReserve, kAfter + 404},
        {kFree, kAfter + 916},
        {0x0310, kAfter + 917},
        {kFree, 0x50000},
        {kEndOfTable, 0x100000}},
       kNoCardAddress},
      // The end marker's own address field says nothing: the free block
      // runs to the memory size of entry 0.
      {"FreeBlockRunsToTheEndMarker",
       {{kMemorySize, kAfter + 916},
        {kRomBlock, 0},
        {kControlArea, kMap},
        {kFree, kAfter}},
       0,
       2,
       {{kMemorySize, kAfter + 916},
        {kRomBlock, 0},
        {kControlArea, kMap},
        {kMidiMapping, kAfter},
        {kMidiReserve, kAfter + 404},
        {kEndOfTable, 0}},
       kNoCardAddress},
      {"FreeBlockOneWordTooSmallMovesEvenAShortControlArea",
       {{kMemorySize, 0x100000},
        {kRomBlock, 0},
        {kControlArea, kMap},
        {kFree, kMap + 200},
        {0x0310, kMap + 200 + 915},
        {kFree, 0x60000}},
       0x100000,
       2,
       {{kMemorySize, 0x100000},
        {kRomBlock, 0},
        {kControlArea, kMap},
        {kFree, kMap + 200},
        {0x0310, kMap + 200 + 915},
        {kControlArea, 0x60000},
        {kMidiMapping, 0x600E8},
        {kMidiReserve, 0x600E8 + 404},
        {kFree, 0x600E8 + 916},
        {kEndOfTable, 0x100000}},
       0x60000},
      {"OccupiedBlockAfterTheControlAreaMovesIt",
       {{kMemorySize, 0x100000},
        {kRomBlock, 0},
        {kControlArea, kMap},
        {0x0310, kAfter},
        {kFree, 0x60000}},
       0x100000,
       2,
       {{kMemorySize, 0x100000},
        {kRomBlock, 0},
        {kControlArea, kMap},
        {0x0310, kAfter},
        {kControlArea, 0x60000},
        {kMidiMapping, 0x600E8},
        {kMidiReserve, 0x600E8 + 404},
        {kFree, 0x600E8 + 916},
        {kEndOfTable, 0x100000}},
       0x60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardRig rig;
    RecordingErrorReporter errors;
    CardConnection card = rig.Connect(&errors);
    BankLoadContext context(nullptr, nullptr, card, errors);
    context.table = MakeTable(c.entries, c.endAddress);
    context.controlIndex = c.controlIndex;
    context.midiWords = 404;
    ASSERT_TRUE(PlaceMidiMapping(context));
    EXPECT_THAT(errors.messages, IsEmpty());
    EXPECT_THAT(EntriesOf(context.table), ElementsAreArray(c.expected));
    EXPECT_EQ(context.newControlArea, c.newControlArea);
    // Placement works on the host copy of the table alone, so no driver call may be recorded.
    EXPECT_TRUE(rig.device.calls.empty());
  }
}

TEST(PlaceMidiMappingTest, NoPlaceForAMovingControlArea) {
  CardRig rig;
  RecordingErrorReporter errors;
  CardConnection card = rig.Connect(&errors);
  BankLoadContext context(nullptr, nullptr, card, errors);
  // The free block runs from kMap + 232 to kMap + 1000, which is 768 words. That is short of the
  // 916 needed in place, and shorter still than the 232 + 916 = 1148 words of a moved control area
  // with its mapping and reserve.
  context.table = MakeTable({{kMemorySize, kMap + 1000},
                             {kRomBlock, 0},
                             {kControlArea, kMap},
                             {kFree, kMap + 232}},
                            kMap + 1000);
  context.controlIndex = 2;
  context.midiWords = 404;
  EXPECT_FALSE(PlaceMidiMapping(context));
  EXPECT_THAT(errors.messages,
              ElementsAre("Can't find a new space large enough for memory "
                          "mapping Table"));
}

// Since 8192 is 0x2000, the refused addresses are those whose low 16 bits lie from 0xE000 to
// 0xEFFF. For example, 0x7654E7FE + 0x2000 = 0x765507FE ends in 0x07FE and is refused, while
// 0x7654F000 gives 0x76551000 and passes.
TEST(TransferBufferTest, AddressTestAsAFunctionOfTheAddress) {
  struct Case {
    std::uintptr_t firstByte;
    bool accepted;
  };
  // The low 16 bits of firstByte + 8192 decide: below 0x1000 is refused.
  const std::vector<Case> cases = {
      {0x10000 + 0x0FFF - 0x2000, false},  // sum ends in 0x0FFF
      {0x10000 + 0x1000 - 0x2000, true},   // sum ends in 0x1000
      {0xE000, false},                     // sum ends in 0x0000
      {0x7654E7FE, false},
      {0x7654F000, true},
      {0xDFFF, true},  // sum ends in 0xFFFF
      {0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransferBufferAddressAccepted(c.firstByte), c.accepted)
        << std::hex << c.firstByte;
  }
}

TEST(TransferBufferTest, TheLoadersBufferAlwaysPassesTheAddressTest) {
  for (int i = 0; i < 32; ++i) {
    TransferBuffer buffer = AllocateTransferBuffer();
    ASSERT_FALSE(buffer.empty());
    EXPECT_EQ(buffer.address() % kTransferAlignment, 0u);
    EXPECT_TRUE(TransferBufferAddressAccepted(buffer.address()));
    // All 4096 words are usable.
    buffer.words()[0] = 1;
    // Writing the first and the last word touches both ends of the buffer, so a memory checker
    // would notice an allocation that is too short.
    buffer.words()[kTransferWords - 1] = 2;
  }
  // Allocate takes the wanted offset within an alignment unit. The buffer must be fully usable
  // even at an address the loader would refuse, which the write to its last word exercises.
  TransferBuffer placed = TransferBuffer::Allocate(0xE000);
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(placed.address() % kTransferAlignment, 0xE000u);
  EXPECT_FALSE(TransferBufferAddressAccepted(placed.address()));
  placed.words()[kTransferWords - 1] = 3;
}

TEST(TransferBufferTest, ReadFileWordsDecodesLittleEndianWords) {
  const Bytes bytes = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFF, 0x80, 0x7F};
  UniqueFile file = TestBankBuilder::OpenBytes(bytes);
  std::uint16_t words[4] = {0, 0, 0, 0};
  // From byte 1: 0x0201, 0x0403, 0xFF05, 0x7F80; the odd last byte belongs
  // to no word.
  EXPECT_EQ(ReadFileWords(file.get(), 1, words, 4), 4u);
  EXPECT_THAT(words, ElementsAre(0x0201, 0x0403, 0xFF05, 0x7F80));
  // Five bytes remain from byte 4, enough for two words; the single 0x7F left over is dropped and
  // not padded to a third word. The return value is the number of whole words read.
  EXPECT_EQ(ReadFileWords(file.get(), 4, words, 4), 2u);
  EXPECT_EQ(words[0], 0x0504);
  EXPECT_EQ(words[1], 0x80FF);
  // A start beyond the 9 bytes of the file yields 0 words, and so does a request for 0 words.
  EXPECT_EQ(ReadFileWords(file.get(), 100, words, 4), 0u);
  EXPECT_EQ(ReadFileWords(file.get(), 0, words, 0), 0u);
}

}  // namespace
}  // namespace kestrun
