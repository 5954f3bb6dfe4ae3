/*
 * Runs the commit stage of a bank load against an emulated card and checks what reaches the card's
 * memory, the driver and the error reporter. A rig builds a bank, lays the tables out in card
 * memory, and runs the prepare and upload stages; it then notes the memory and the number of
 * driver calls, so that a test can tell the commit's own effects from the earlier ones. Faults and
 * device wrappers are put in between those stages and the commit, or they would hit the upload
 * instead. The last test needs no card and works on the host copy of the mapping table alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bank/bank_load_context.h"
#include "bank/bank_load_test_fixture.h"
#include "bank/commit_journal.h"
#include "card/card_rig.h"
#include "card/mpu_port.h"
#include "platform/recording_reporter.h"
#include "platform/temp_folder.h"

namespace kestrun {
namespace {

using fixtures::BankChunks;
using fixtures::BanksOnCard;
using fixtures::BuildBank;
using fixtures::BuiltBank;
using fixtures::Bytes;
using fixtures::EntriesOf;
using fixtures::ImapBody;
using fixtures::LayOutCard;
using fixtures::MakeTable;
using fixtures::MemoryWrites;
using fixtures::PrioBody;
using fixtures::TableEntry;
using fixtures::TableOnCard;
using fixtures::UniqueFile;
using fixtures::Write;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One size serves the emulated card and the first and closing entries of the tables, so the layout
// the commit reads agrees with the card it runs on.
constexpr std::uint32_t kMemory = 0x100000;
// The control area here takes 232 words: the 192 words of the mapping table from 0x10000, then the
// 40 words of the sound bank definition from 0x100C0. The MIDI mapping table starts right behind
// it, at 0x10000 + 232 = 0x100E8. The expected addresses in the tests follow from these sums.
constexpr CardAddress kMap = 0x10000;

// The control area at 0x10000 with a free block after it: the MIDI mapping
// table goes in place.
MemoryMappingTable StayTable() {
  // Entries give a start address only, so a block reaches up to the next entry. The free block
  // must start exactly at kMap + 232, where the MIDI mapping table has to lie when the control
  // area stays.
  return MakeTable({{kMemorySize, kMemory},
                    {kRomBlock, 0},
                    {kControlArea, kMap},
                    {kFree, kMap + 232}},
                   kMemory);
}

// The control area at 0x10000 followed by an occupied block: the control
// area moves to the free block at 0x30000.
MemoryMappingTable MoveTable() {
  // The 0x0E00 entry starts where the MIDI mapping table would go, which leaves no words for it
  // behind the old control area. The free block at 0x30000 is the one place that can take control
  // area and MIDI table together.
  return MakeTable({{kMemorySize, kMemory},
                    {kRomBlock, 0},
                    {kControlArea, kMap},
                    {0x0E00, kMap + 232},
                    {kFree, 0x30000}},
                   kMemory);
}

// A bank prepared and uploaded on the card, ready for the commit.
struct CommitRig {
  // The patch runs before the bank is opened, so that bytes it appends to the builder are in the
  // file the context reads. The card gets its tables here too; a test that wants other tables lays
  // them out again before PrepareAndSend().
  explicit CommitRig(const MemoryMappingTable& table,
                     const BankChunks& chunks = {},
                     std::function<void(BuiltBank&)> patch = nullptr)
      : bank(BuildBank(chunks)) {
    if (patch) patch(bank);
    file = bank.Open();
    context.file = file.get();
    LayOutCard(emulated, kMap, table);
  }

  // Runs the two stages before the commit; the card memory after them is
  // kept in `beforeCommit`, the driver calls made so far in `callsBefore`.
  void PrepareAndSend() {
    // A failed ASSERT returns from this function only, which is why it returns void and prints the
    // reported messages along with the failure.
    ASSERT_TRUE(PrepareBankLoad(context))
        << ::testing::PrintToString(errors.messages);
    ASSERT_TRUE(SendBankBlocks(context));
    // Taken after the upload, as the bank's blocks are already in card memory by then and belong
    // to the state a failed commit has to bring back.
    beforeCommit = emulated.Memory();
    callsBefore = device.calls.size();
  }

  std::vector<Write> CommitWrites() const {
    // Starting at callsBefore leaves out the memory writes of the upload. Each Write pairs a card
    // address with a word count.
    return MemoryWrites(device, callsBefore);
  }

  // Members are initialized in the order they are declared, and the later ones build on the
  // earlier: the references point into cardRig, the connection takes the address of errors, and
  // the context takes the connection and errors. Keep that order when adding members.
  CardRig cardRig{kMemory};
  EmulatedCard& emulated = cardRig.card;
  RecordingDevice& device = cardRig.device;
  RecordingErrorReporter errors;
  CardConnection card = cardRig.Connect(&errors);
  BuiltBank bank;
  UniqueFile file;
  BankLoadContext context{nullptr, nullptr, card, errors};
  std::vector<std::uint16_t> beforeCommit;
  // An index into device.calls: calls from this position on were made by the commit or after it.
  std::size_t callsBefore = 0;
};

TEST(CommitBankLoadTest, WithoutAMoveTheTablesGoToMemMapAdd) {
  CommitRig rig(StayTable());
  rig.PrepareAndSend();
  ASSERT_TRUE(CommitBankLoad(rig.context));
  EXPECT_THAT(rig.errors.messages, IsEmpty());
  // The order matters as well as the addresses: MIDI mapping first, then the mapping table, then
  // the bank definition with the new slot's record. That record comes last, so the slot is filled
  // in on the card only once the tables it relies on are there.
  EXPECT_THAT(rig.CommitWrites(),
              ElementsAre(Write{0x100E8, 406}, Write{0x10000, 192},
                          Write{0x100C0, 40}));
  // The notice to the card goes through the MPU port and is sent only after a move, so a load in
  // place touches no port.
  EXPECT_TRUE(rig.device.PortWrites().empty());
  EXPECT_EQ(rig.emulated.memMapAdd(), kMap);

  const MemoryMappingTable onCard = TableOnCard(rig.emulated, kMap);
  EXPECT_EQ(onCard.words, rig.context.table.words);
  const std::vector<TableEntry> entries = EntriesOf(onCard);
  ASSERT_GE(entries.size(), 5u);
  EXPECT_EQ(entries[2], (TableEntry{kControlArea, kMap}));
  EXPECT_EQ(entries[3], (TableEntry{kMidiMapping, 0x100E8}));
  // The reserve begins where the table's 406 words end: 0x100E8 + 0x196 = 0x1027E.
  EXPECT_EQ(entries[4], (TableEntry{kMidiReserve, 0x100E8 + 406}));
  EXPECT_EQ(rig.emulated.Peek(0x100E8, 1)[0], 406);  // the table's length
  const SoundBankDefinition banks = BanksOnCard(rig.emulated, kMap);
  // The card had no banks before, so the load took slot 0; the three values are those of the
  // fixture's default PRIO body.
  EXPECT_EQ(banks.prioFirst(0), 0x11111111u);
  EXPECT_EQ(banks.prioSecond(0), 0x22222222u);
  EXPECT_EQ(banks.priority(0), 10);
  // The commit lets the instrument map go as soon as the MIDI mapping table has been rebuilt from
  // it.
  EXPECT_TRUE(rig.context.imapWords.empty());
}

TEST(CommitBankLoadTest, AfterAMoveTheTablesGoToTheNewPlaceAndTheCardIsTold) {
  CommitRig rig(MoveTable());
  rig.PrepareAndSend();
  // Makes sure the preparation did choose a move; without one the commit would take the in-place
  // path and the checks below would say nothing about the notice.
  ASSERT_EQ(rig.context.newControlArea, 0x30000u);
  ASSERT_TRUE(CommitBankLoad(rig.context));
  EXPECT_THAT(rig.errors.messages, IsEmpty());
  EXPECT_THAT(rig.CommitWrites(),
              ElementsAre(Write{0x300E8, 406}, Write{0x30000, 192},
                          Write{0x300C0, 40}));
  // The notice is command 0x04 followed by the new address as four data bytes, lowest first:
  // 0x00030000 goes out as 0, 0, 3, 0.
  EXPECT_THAT(rig.device.PortWrites(),
              ElementsAre(PortWrite{kMpuCommand, 0x04}, PortWrite{kMpuData, 0},
                          PortWrite{kMpuData, 0}, PortWrite{kMpuData, 3},
                          PortWrite{kMpuData, 0}));
  EXPECT_EQ(rig.emulated.memMapAdd(), 0x30000u);

  // The old control area, between the ROM and an occupied block, is free.
  const std::vector<TableEntry> entries =
      EntriesOf(TableOnCard(rig.emulated, 0x30000));
  ASSERT_GE(entries.size(), 7u);
  // The entry is turned into a free block rather than removed, because the ROM block before it is
  // not free and could not take over its words. The 0x0E00 entry behind it stops the merging
  // there.
  EXPECT_EQ(entries[2], (TableEntry{kFree, kMap}));
  EXPECT_EQ(entries[3], (TableEntry{0x0E00, kMap + 232}));
  EXPECT_EQ(entries[4], (TableEntry{kControlArea, 0x30000}));
  EXPECT_EQ(entries[5], (TableEntry{kMidiMapping, 0x300E8}));
  EXPECT_EQ(entries[6], (TableEntry{kMidiReserve, 0x300E8 + 406}));
  EXPECT_EQ(BanksOnCard(rig.emulated, 0x30000).priority(0), 10);
  // The old tables stay where they were, untouched.
  EXPECT_EQ(rig.emulated.Peek(kMap, 232),
            std::vector<std::uint16_t>(rig.beforeCommit.begin() + kMap,
                                       rig.beforeCommit.begin() + kMap + 232));
}

// Device access that forwards every call, reads the card's journal as the
// first memory write arrives, and looks whether it is there at each flush.
class JournalAtFirstWrite final : public DeviceAccess {
 public:
  JournalAtFirstWrite(DeviceAccess& behind, std::string folder)
      : behind_(behind), folder_(std::move(folder)) {}
  HANDLE CreateFileA(const char* path, DWORD access, DWORD share,
                     DWORD disposition, DWORD flags) override {
    return behind_.CreateFileA(path, access, share, disposition, flags);
  }
  bool DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize,
                       void* out, DWORD outSize, DWORD* returned) override {
    // The journal is read before the write is forwarded, so it is seen while no table word has
    // changed yet. The filled optional keeps later writes from reading it again.
    if (code == kIoctlWriteCardMemory && !file) {
      file = ReadCommitJournal(folder_, "Korel40-0");
    }
    return behind_.DeviceIoControl(device, code, in, inSize, out, outSize,
                                   returned);
  }
  bool FlushFileBuffers(HANDLE device) override {
    // Looked up before the flush is passed on, to show that the journal outlasts the flush: were
    // it removed earlier, a crash could leave half-written tables and no record of their old
    // words.
    journalAtFlush.push_back(CommitJournalExists(folder_, "Korel40-0"));
    return behind_.FlushFileBuffers(device);
  }
  bool CloseHandle(HANDLE device) override {
    return behind_.CloseHandle(device);
  }
  DWORD GetLastError() const override { return behind_.GetLastError(); }

  // Empty until the first memory write arrives, so an empty value after the commit means that no
  // table write came through this object.
  std::optional<JournalFile> file;
  std::vector<bool> journalAtFlush;  // whether it was there, at each flush

 private:
  DeviceAccess& behind_;
  std::string folder_;
};

// The journal, on disk before the first table write, holds each run's words
// as they were and as the commit writes them, in write order; the commit
// removes it once the tables are written.
TEST(CommitBankLoadTest, TheJournalHoldsEveryRunBeforeAndAfter) {
  struct Case {
    const char* name;
    MemoryMappingTable table;
    CardAddress mapAfter;
    // Addresses in write order: MIDI mapping, mapping table, bank definition. The journal has to
    // list its runs in the same order.
    std::vector<CardAddress> runs;
  };
  const Case cases[] = {
      {"InPlace", StayTable(), kMap, {0x100E8, 0x10000, 0x100C0}},
      {"Moved", MoveTable(), 0x30000, {0x300E8, 0x30000, 0x300C0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    CommitRig rig(c.table);
    rig.PrepareAndSend();
    const JournalTarget target{temp.File(".journal"), "Korel40-0"};
    rig.context.journal = &target;
    JournalAtFirstWrite peek(rig.device, target.folder);
    // Swapped in only after PrepareAndSend(), since otherwise the first memory write seen would be
    // an upload block, made before there is a journal. The commit takes the device access from
    // this connection for its table writes. Calls still reach rig.device, which goes on recording
    // them.
    rig.card.devices = &peek;
    ASSERT_TRUE(CommitBankLoad(rig.context));
    // journalKept says that the journal was written for this commit. It stays true although the
    // file itself is gone again by the end, as the check two lines below shows.
    EXPECT_TRUE(rig.context.commit.journalKept);
    EXPECT_THAT(rig.errors.notes, IsEmpty());
    EXPECT_FALSE(CommitJournalExists(target.folder, "Korel40-0"));
    // One flush, after the last table write (and the notice), while the
    // journal is still there: it goes only once the words are on the disk.
    ASSERT_EQ(rig.device.flushes.size(), 1u);
    EXPECT_EQ(rig.device.flushes[0], rig.device.calls.size());
    EXPECT_THAT(peek.journalAtFlush, ElementsAre(true));

    ASSERT_TRUE(peek.file.has_value());
    const JournalFile& file = *peek.file;
    ASSERT_EQ(file.state, JournalFile::State::kRead) << file.reason;
    const std::optional<CommitJournalRecord> record =
        DecodeCommitJournal(file.bytes);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->card, "Korel40-0");
    // The old map address stays kMap in both cases; only mapAfter tells a move from a load in
    // place, where the two are equal.
    EXPECT_EQ(record->mapBefore, kMap);
    EXPECT_EQ(record->mapAfter, c.mapAfter);
    ASSERT_EQ(record->runs.size(), 3u);
    const std::vector<std::uint16_t> after = rig.emulated.Memory();
    for (std::size_t r = 0; r < 3; ++r) {
      const TableRun& run = record->runs[r];
      EXPECT_EQ(run.address, c.runs[r]);
      // Card memory is kept as one vector of words, so a card address serves directly as an index
      // into it.
      const auto from = static_cast<std::ptrdiff_t>(run.address);
      const auto count = static_cast<std::ptrdiff_t>(run.oldWords.size());
      EXPECT_EQ(run.oldWords,
                std::vector<std::uint16_t>(rig.beforeCommit.begin() + from,
                                           rig.beforeCommit.begin() + from +
                                               count));
      // The new words are compared with the card after the commit, which ties the journal to what
      // was really written and not just to the host copies.
      EXPECT_EQ(run.newWords,
                std::vector<std::uint16_t>(after.begin() + from,
                                           after.begin() + from + count));
    }
  }
}

// A journal that cannot be written does not stop the commit; a note says
// what a crash during its writes would then need.
TEST(CommitBankLoadTest, AJournalThatCannotBeWrittenGivesANote) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string notAFolder = temp.File("file");
  // A plain file stands where the journal's parent folder would have to be, so no folder or file
  // can be made beneath it.
  std::ofstream(notAFolder) << "x";
  CommitRig rig(StayTable());
  rig.PrepareAndSend();
  const JournalTarget target{notAFolder + "/.journal", "Korel40-0"};
  rig.context.journal = &target;
  ASSERT_TRUE(CommitBankLoad(rig.context));
  EXPECT_FALSE(rig.context.commit.journalKept);
  // The trouble arrives as a note and not as an error message, and the commit still returns true
  // with its usual three writes.
  ASSERT_EQ(rig.errors.notes.size(), 1u);
  EXPECT_THAT(rig.errors.notes[0],
              ::testing::HasSubstr("'kestrun-card unload --force Korel40-0'"));
  EXPECT_THAT(rig.CommitWrites(),
              ElementsAre(Write{0x100E8, 406}, Write{0x10000, 192},
                          Write{0x100C0, 40}));
}

TEST(CommitBankLoadTest, PrioBodyBecomesTheSlotsRecord) {
  BankChunks chunks;
  // Ten bytes, low byte first: two 32-bit values, 1 and 2, then the 16-bit priority, where 0x34,
  // 0x12 reads as 0x1234.
  chunks.prio = Bytes{0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x34, 0x12};
  SoundBankDefinition used;
  // With slots 0 and 1 taken, the load has to pick slot 2. The commit writes all 40 words of the
  // definition, so the records of other slots must be carried over from the card or they would be
  // lost.
  used.setRecord(0, 9, 9, 9);
  used.setRecord(1, 9, 9, 9);
  CommitRig rig(StayTable(), chunks);
  // Replaces the tables the constructor laid out with the same mapping table and the used slots;
  // it has to come before the preparation, which chooses the slot.
  LayOutCard(rig.emulated, kMap, StayTable(), used);
  rig.PrepareAndSend();
  ASSERT_TRUE(CommitBankLoad(rig.context));
  const SoundBankDefinition banks = BanksOnCard(rig.emulated, kMap);
  EXPECT_EQ(banks.prioFirst(2), 1u);
  EXPECT_EQ(banks.prioSecond(2), 2u);
  EXPECT_EQ(banks.priority(2), 0x1234);
  EXPECT_EQ(banks.prioFirst(0), 9u);  // the other slots as they were
  EXPECT_EQ(banks.prioFirst(3), 0u);
}

TEST(CommitBankLoadTest, ProgramNumberAbove127WarnsAndWritesTheShorterTable) {
  BankChunks chunks;
  chunks.imap = ImapBody({{5, 0, 0, 0}, {200, 0, 0, 4}}, {});
  CommitRig rig(StayTable(), chunks);
  rig.PrepareAndSend();
  // The preparation counts 408 words for programs 5 and 200, while the rebuilt table says 406 in
  // its first word. That difference sets off the warning. The write takes its length from the
  // table's first word, so 406 words go out and the load still succeeds.
  ASSERT_EQ(rig.context.midiWords, 408);
  ASSERT_TRUE(CommitBankLoad(rig.context));
  EXPECT_THAT(rig.errors.messages, ElementsAre("Midi mapping size not fit"));
  EXPECT_THAT(rig.CommitWrites(),
              ElementsAre(Write{0x100E8, 406}, Write{0x10000, 192},
                          Write{0x100C0, 40}));
  EXPECT_EQ(rig.emulated.Peek(0x100E8, 1)[0], 406);
  EXPECT_EQ(BanksOnCard(rig.emulated, kMap).prioFirst(0), 0x11111111u);
}

// Failures of the commit: each is reported with its text, and the tables on
// the card are as the failure left them.
TEST(CommitBankLoadTest, FailuresBeforeTheFirstWriteChangeNoTable) {
  // Each case gets its fault at one of three points: in the chunks before the bank is built, in
  // raw bytes appended to the built bank, or in the card after the upload. In each of them the
  // commit returns before it starts writing tables, so neither a memory write nor a write-back may
  // show up.
  struct Case {
    const char* name;
    std::function<void(BankChunks&)> chunks;
    std::function<void(BuiltBank&)> patch;
    std::function<void(CommitRig&)> fault;  // after the upload
    std::vector<std::string> messages;
  };
  const auto same = [](BankChunks&) {};
  const auto none = [](CommitRig&) {};
  const std::vector<Case> cases = {
      {"PrioOf12Bytes",
       [](BankChunks& s) { s.prio = fixtures::CountingBytes(12); },
       nullptr,
       none,
       {"Bad size for 'PRIO' Chunk"}},
      {"NoPrioChunk",
       [](BankChunks& s) { s.prio.reset(); },
       nullptr,
       none,
       {"Chunk PRIO not found in user bank"}},
      {"PrioSizeFieldCut",
       [](BankChunks& s) { s.prio.reset(); },
       [](BuiltBank& b) {
         // Only two of the four size bytes follow the id, so the chunk is found but its size
         // cannot be read. The regular chunk was taken out, as it would otherwise supply a valid
         // body.
         b.builder.Raw("PRIO").Raw(Bytes{0x0A, 0x00});
       },
       none,
       {"Error in reading chunk PRIO"}},
      {"PrioBodyCut",
       [](BankChunks& s) { s.prio.reset(); },
       [](BuiltBank& b) {
         // The size field holds the right value, 10, so the size check passes; the read then gets
         // four bytes instead of ten.
         b.builder.Raw("PRIO").U32(10).Raw(Bytes{1, 2, 3, 4});
       },
       none,
       {"Error in reading chunk PRIO"}},
      {"AddressQueryFails",
       same,
       nullptr,
       [](CommitRig& r) {
         // Counted from here: the commit's own query is the first.
         r.emulated.FailCall(kIoctlGetMemMapAddress, 1, FaultRepeat::kOnce, 31);
       },
       {"Error in API GetMemMapAddress"}},
      {"NoEntryAtMemMapAdd",
       same,
       nullptr,
       [](CommitRig& r) { r.emulated.setMemMapAdd(0x12345); },
       {"Error in searching MemMapAdd in Memory Mapping"}},
      // The driver now names the ROM block's address: no MIDI mapping table
      // follows that entry, and nothing is written at card address 0.
      {"NoMidiMappingAfterTheControlArea",
       same,
       nullptr,
       [](CommitRig& r) { r.emulated.setMemMapAdd(0); },
       {"No MidiMapping block after the Memory Mapping at address 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BankChunks chunks;
    c.chunks(chunks);
    CommitRig rig(StayTable(), chunks, c.patch);
    rig.PrepareAndSend();
    c.fault(rig);
    EXPECT_FALSE(CommitBankLoad(rig.context));
    EXPECT_EQ(rig.errors.messages, c.messages);
    EXPECT_THAT(rig.CommitWrites(), IsEmpty());
    EXPECT_EQ(rig.emulated.Memory(), rig.beforeCommit);
  }
}

TEST(CommitBankLoadTest, FailedWritesAndNoticeAreReportedWithTheirAddresses) {
  struct Case {
    const char* name;
    MemoryMappingTable table;
    std::function<void(EmulatedCard&)> fault;
    std::vector<std::string> messages;
    // The tables go out in three writes, so a failure in the first leaves 0 done, in the second 1
    // and in the third 2. A failed notice comes after all 3.
    std::size_t writesDone;  // table writes that reached the card
  };
  const std::vector<Case> cases = {
      {"MidiMapping",
       StayTable(),
       [](EmulatedCard& d) { d.FailWritesTouching(0x100E8, 1, 31); },
       {"Ioctl failed with code 31\n",
        "Error in loading MidiMapping in card at address 100e8"},
       0},
      {"MemoryMappingTable",
       StayTable(),
       [](EmulatedCard& d) { d.FailWritesTouching(0x10000, 1, 31); },
       {"Ioctl failed with code 31\n",
        "Error in loading MemoryMapping in card at address 10000\n"},
       1},
      {"SoundBankDefinition",
       StayTable(),
       [](EmulatedCard& d) { d.FailWritesTouching(0x100C0, 1, 31); },
       {"Ioctl failed with code 31\n",
        "Error in loading sound bank def in card at address 100c0\n"},
       2},
      {"MovedSoundBankDefinition",
       MoveTable(),
       [](EmulatedCard& d) { d.FailWritesTouching(0x300C0, 1, 31); },
       {"Ioctl failed with code 31\n",
        "Error in loading sound bank def in card at address 300c0\n"},
       2},
      {"Notice",
       MoveTable(),
       [](EmulatedCard& d) { d.HoldCannotWrite(); },
       {"Error in notifying the card about a Memory Map Address change"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitRig rig(c.table);
    rig.PrepareAndSend();
    c.fault(rig.emulated);
    EXPECT_FALSE(CommitBankLoad(rig.context));
    // The connection's own message precedes the one naming the table. The commit queues both
    // during the writes and shows them afterwards in that order, and the exact comparison also
    // proves that no failed write-back was reported.
    EXPECT_EQ(rig.errors.messages, c.messages);
    // The table writes up to the failed call or the notice; after them the
    // commit writes back what they overwrote.
    std::size_t succeeded = 0;
    for (std::size_t i = rig.callsBefore; i < rig.device.calls.size(); ++i) {
      const DriverCall& call = rig.device.calls[i];
      // A failed call ends the count, and so does any port call, since that is where the notice
      // begins: there the driver calls may succeed although the card does not take the notice.
      // Going on would count the write-back's memory writes too.
      if (!call.ok || call.code == kIoctlReadPortByte ||
          call.code == kIoctlWritePortByte) {
        break;
      }
      if (call.code == kIoctlWriteCardMemory) ++succeeded;
    }
    EXPECT_EQ(succeeded, c.writesDone);
    // The whole memory is compared, so a write-back that missed a run or touched words outside the
    // three runs would show here.
    EXPECT_EQ(rig.emulated.Memory(), rig.beforeCommit);
    EXPECT_EQ(rig.context.commit.status, CommitResult::Status::kWrittenBack);
  }
}

TEST(ReleaseOldControlAreaTest, TableOfNeighbours) {
  constexpr CardAddress kNew = 0x80000;
  struct Case {
    const char* name;
    std::vector<TableEntry> entries;
    std::vector<TableEntry> expected;
    // The control area at this address is the one to keep. One case sets it to 0x8000, below the
    // old area, to show that the choice goes by address and not by position in the table.
    CardAddress newPlace = kNew;
  };
  // In the first case the old area at 0x10000 follows a free block, so its entry is removed, and
  // then the free entry at 0x100E8 as well; the block at 0x8000 now reaches up to 0x20000. After a
  // ROM block the entry itself becomes the free block, and the MIDI mapping, reserve and free
  // entries behind it are removed in turn. With no other control area the table stays as it is.
  const std::vector<Case> cases = {
      {"BetweenTwoFreeBlocks",
       {{kMemorySize, kMemory},
        {kRomBlock, 0},
        {kFree, 0x8000},
        {kControlArea, 0x10000},
        {kFree, 0x100E8},
        {0x0E00, 0x20000},
        {kControlArea, kNew},
        {kMidiMapping, kNew + 232}},
       {{kMemorySize, kMemory},
        {kRomBlock, 0},
        {kFree, 0x8000},
        {0x0E00, 0x20000},
        {kControlArea, kNew},
        {kMidiMapping, kNew + 232},
        {kEndOfTable, kMemory}}},
      {"BetweenTwoUsedBlocks",
       {{kMemorySize, kMemory},
        {kRomBlock, 0},
        {kControlArea, 0x10000},
        {0x0E00, 0x100E8},
        {kControlArea, kNew}},
       {{kMemorySize, kMemory},
        {kRomBlock, 0},
        {kFree, 0x10000},
        {0x0E00, 0x100E8},
        {kControlArea, kNew},
        {kEndOfTable, kMemory}}},
      {"WithItsMidiMappingReserveAndAFreeBlock",
       {{kMemorySize, kMemory},
        {kRomBlock, 0},
        {kControlArea, 0x10000},
        {kMidiMapping, 0x100E8},
        {kMidiReserve, 0x10300},
        {kFree, 0x10500},
        {0x0E00, 0x20000},
        {kControlArea, kNew}},
       {{kMemorySize, kMemory},
        {kRomBlock, 0},
        {kFree, 0x10000},
        {0x0E00, 0x20000},
        {kControlArea, kNew},
        {kEndOfTable, kMemory}}},
      {"AfterAFreeBlockWithItsMidiMappingAndReserve",
       {{kMemorySize, kMemory},
        {kRomBlock, 0},
        {kFree, 0x8000},
        {kControlArea, 0x10000},
        {kMidiMapping, 0x100E8},
        {kMidiReserve, 0x10300},
        {0x0E00, 0x10500},
        {kControlArea, kNew}},
       {{kMemorySize, kMemory},
        {kRomBlock, 0},
        {kFree, 0x8000},
        {0x0E00, 0x10500},
        {kControlArea, kNew},
        {kEndOfTable, kMemory}}},
      {"OldPlaceAfterTheNewOne",
       {{kMemorySize, kMemory},
        {kRomBlock, 0},
        {kControlArea, 0x8000},
        {kMidiMapping, 0x80E8},
        {kMidiReserve, 0x8300},
        {kFree, 0x8500},
        {kControlArea, 0x10000},
        {kFree, 0x100E8}},
       {{kMemorySize, kMemory},
        {kRomBlock, 0},
        {kControlArea, 0x8000},
        {kMidiMapping, 0x80E8},
        {kMidiReserve, 0x8300},
        {kFree, 0x8500},
        {kEndOfTable, kMemory}},
       0x8000},
      {"NoOtherControlArea",
       {{kMemorySize, kMemory},
        {kRomBlock, 0},
        {kControlArea, kNew},
        {kFree, kNew + 232}},
       {{kMemorySize, kMemory},
        {kRomBlock, 0},
        {kControlArea, kNew},
        {kFree, kNew + 232},
        {kEndOfTable, kMemory}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // MakeTable closes the list with an end marker at kMemory, which is why the expected lists
    // have that entry and the input lists do not.
    MemoryMappingTable table = MakeTable(c.entries, kMemory);
    ReleaseOldControlArea(table, c.newPlace);
    EXPECT_THAT(EntriesOf(table), ElementsAreArray(c.expected));
  }
}

}  // namespace
}  // namespace kestrun
