#include "bank/download_user_bank.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bank/bank_load_test_fixture.h"
#include "bank/relocation.h"
#include "card/card_rig.h"
#include "platform/recording_reporter.h"

namespace kestrun {
namespace {

using fixtures::BankChunks;
using fixtures::BanksOnCard;
using fixtures::BuildBank;
using fixtures::BuiltBank;
using fixtures::Bytes;
using fixtures::CountingBytes;
using fixtures::EntriesOf;
using fixtures::FactoryTable;
using fixtures::ImapBody;
using fixtures::LayOutCard;
using fixtures::RecordingProgress;
using fixtures::RlocItem;
using fixtures::TableEntry;
using fixtures::TableOnCard;
using fixtures::UniqueFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t kMemory = 0x200000;
constexpr CardAddress kMap = 0x40000;

// Two sample pieces (0x40000 words and a short last one) and two parameter
// pages, with one relocation group that points into sample piece 1.
BankChunks FullBank() {
  BankChunks chunks;
  chunks.imap = ImapBody({{0, 0, 0, 0x10}, {3, 1, 1, 0x20}}, {{9, 9, 1, 0x30}});
  chunks.samp = CountingBytes(0x80000 + 0x1000, 5);
  std::vector<std::uint16_t> para(0x10200, 0);
  para[4] = 0x0040;  // Ma2Page's third word: sample piece 1 in bits 6-12
  para[6] = 0x0001;  // Ma2Loop's second word: bit 0 set
  chunks.para = Bytes();
  for (std::uint16_t w : para) fixtures::AppendU16(*chunks.para, w);
  chunks.rloc = std::vector<RlocItem>{
      {2, kMa2Page}, {5, kMa2Loop}, {8, kMbPhiEnd}, {10, kMbPhiEnd}};
  return chunks;
}

struct LoadRig {
  explicit LoadRig(const BankChunks& chunks = FullBank())
      : LoadRig(BuildBank(chunks)) {}
  explicit LoadRig(BuiltBank built)
      : bank(std::move(built)), file(bank.Open()) {
    LayOutCard(emulated, kMap, FactoryTable(kMemory, kMap));
  }

  bool Load() {
    return DownloadUserBank(file.get(), &progress, card, errors) ==
           BankLoadResult::kLoaded;
  }

  CardRig cardRig{kMemory};
  EmulatedCard& emulated = cardRig.card;
  RecordingDevice& device = cardRig.device;
  RecordingErrorReporter errors;
  CardConnection card = cardRig.Connect(&errors);
  RecordingProgress progress{&device};
  BuiltBank bank;
  UniqueFile file;
};

TEST(DownloadUserBankTest, LoadsTheBankAndRegistersIt) {
  LoadRig rig;
  ASSERT_TRUE(rig.Load()) << ::testing::PrintToString(rig.errors.messages);
  EXPECT_THAT(rig.errors.messages, IsEmpty());

  // Four blocks: two sample pieces, two parameter pages.
  using Call = RecordingProgress::Call;
  ASSERT_EQ(rig.progress.calls.size(), 6u);
  EXPECT_EQ(rig.progress.calls[0], (Call{'R', 0, 4, 0}));
  for (int k = 0; k <= 4; ++k) {
    EXPECT_EQ(rig.progress.calls[static_cast<std::size_t>(k) + 1].first, k);
  }

  // The card's table records every block, each where its data now lies.
  const MemoryMappingTable table = TableOnCard(rig.emulated, kMap);
  CardAddress piece0 = 0, piece1 = 0;
  std::vector<CardAddress> pages;  // page entries, in address order
  for (const TableEntry& e : EntriesOf(table)) {
    if (e.type == 0x0011) piece0 = e.address;
    if (e.type == 0x1011) piece1 = e.address;
    if (e.type == 0x0010) pages.push_back(e.address);
  }
  ASSERT_NE(piece0, 0u);
  ASSERT_NE(piece1, 0u);
  EXPECT_EQ(piece0 % 0x40000, 0u);  // a full piece lands on a whole unit
  EXPECT_EQ(rig.emulated.Peek(piece0, 0x40000),
            rig.bank.WordsAt(rig.bank.sampleData, 0x40000));
  // The last piece: the rest of the samples and the 16 words after them.
  EXPECT_EQ(rig.emulated.Peek(piece1, 0x800 + 16),
            rig.bank.WordsAt(rig.bank.sampleData + 0x80000, 0x800 + 16));

  const SoundBankDefinition banks = BanksOnCard(rig.emulated, kMap);
  EXPECT_EQ(banks.prioFirst(0), 0x11111111u);
  EXPECT_EQ(banks.priority(0), 10);
  // The MIDI mapping table: 404 + 2 * 2 + 3 * 1 words, its page words
  // naming both parameter pages.
  const std::vector<std::uint16_t> midi = rig.emulated.Peek(kMap + 232, 3);
  EXPECT_EQ(midi[0], 411);
  ASSERT_NE(midi[1], 0);
  EXPECT_NE(midi[2], 0);

  // Parameter page 0 fills a whole card page, the one its page word names;
  // the relocation group there took sample piece 1's address.
  const CardAddress page0 = static_cast<CardAddress>(midi[1]) << 16;
  EXPECT_THAT(pages, ::testing::Contains(page0));
  const std::vector<std::uint16_t> head = rig.emulated.Peek(page0, 12);
  EXPECT_EQ(head[4], static_cast<std::uint16_t>((piece1 >> 18) << 6));
  EXPECT_EQ(head[6] & 1, 1);
}

// What an observer is told: each stage as it begins and ends, in order, up
// to the one that fails; the load makes the same card calls as without one.
class StageLog final : public BankLoadObserver {
 public:
  void StageBegins(BankLoadStage stage, const BankLoadContext&) override {
    events.push_back(Name(stage) + " begins");
  }
  void StageEnded(BankLoadStage stage, bool succeeded,
                  const BankLoadContext&) override {
    events.push_back(Name(stage) + (succeeded ? " ends" : " fails"));
  }
  std::vector<std::string> events;

 private:
  static std::string Name(BankLoadStage stage) {
    switch (stage) {
      case BankLoadStage::kPreparation:
        return "preparation";
      case BankLoadStage::kUpload:
        return "upload";
      case BankLoadStage::kCommit:
        break;
    }
    return "commit";
  }
};

TEST(DownloadUserBankTest, AnObserverSeesEveryStageAndChangesNoCall) {
  BankChunks noPrio = FullBank();
  noPrio.prio.reset();  // the commit reads PRIO: it fails there
  BankChunks noPara = FullBank();
  noPara.para.reset();  // the preparation plans the pages: it fails there
  struct Case {
    const char* name;
    BankChunks chunks;
    BankLoadResult result;
    std::vector<std::string> events;
  } cases[] = {
      {"Loads",
       FullBank(),
       BankLoadResult::kLoaded,
       {"preparation begins", "preparation ends", "upload begins",
        "upload ends", "commit begins", "commit ends"}},
      {"CommitFails",
       noPrio,
       BankLoadResult::kFailed,
       {"preparation begins", "preparation ends", "upload begins",
        "upload ends", "commit begins", "commit fails"}},
      {"PreparationFails",
       noPara,
       BankLoadResult::kFailed,
       {"preparation begins", "preparation fails"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRig plain(c.chunks);
    const BankLoadResult expected =
        DownloadUserBank(plain.file.get(), &plain.progress, plain.card,
                         plain.errors);
    LoadRig watched(c.chunks);
    StageLog log;
    EXPECT_EQ(DownloadUserBankObserved(watched.file.get(), &watched.progress,
                                       watched.card, watched.errors, &log),
              expected);
    EXPECT_EQ(expected, c.result);
    EXPECT_EQ(log.events, c.events);
    EXPECT_EQ(watched.errors.messages, plain.errors.messages);
    EXPECT_EQ(watched.device.calls.size(), plain.device.calls.size());
    EXPECT_EQ(watched.emulated.Memory(), plain.emulated.Memory());
  }
}

TEST(DownloadUserBankTest, ASecondRunChangesNothingAndSaysNothing) {
  LoadRig rig;
  ASSERT_TRUE(rig.Load());
  const std::vector<std::uint16_t> afterFirst = rig.emulated.Memory();
  const std::size_t writes = rig.device.CountOf(kIoctlWriteCardMemory);

  UniqueFile again = rig.bank.Open();
  EXPECT_EQ(DownloadUserBank(again.get(), nullptr, rig.card, rig.errors),
            BankLoadResult::kAlreadyLoaded);
  EXPECT_THAT(rig.errors.messages, IsEmpty());
  EXPECT_EQ(rig.emulated.Memory(), afterFirst);
  EXPECT_EQ(rig.device.CountOf(kIoctlWriteCardMemory), writes);
}

// A failure in the preparation or the upload leaves the card's control area
// word for word as it was; only free memory may have taken data.
TEST(DownloadUserBankTest, FailuresBeforeTheCommitLeaveTheTablesAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(BankChunks&)> chunks;
    std::function<void(EmulatedCard&)> fault;
    std::vector<std::string> messages;
  };
  const auto same = [](BankChunks&) {};
  const auto none = [](EmulatedCard&) {};
  const std::vector<Case> cases = {
      {"NoImap",
       [](BankChunks& s) { s.imap.reset(); },
       none,
       {"Chunk IMAP not found in user bank"}},
      {"NoPara",
       [](BankChunks& s) { s.para.reset(); },
       none,
       {"Chunk PARA not found in user bank"}},
      {"NoRloc",
       [](BankChunks& s) { s.rloc.reset(); },
       none,
       {"Chunk RLOC not found in user bank"}},
      {"RelocationOutOfOrder",
       [](BankChunks& s) {
         s.rloc = std::vector<RlocItem>{{5, kMa2Loop}};
       },
       none,
       {"Ma2 Loop change, whereas page wasn't the last relloc."}},
      {"WriteOfAnUploadPieceFails",
       same,
       [](EmulatedCard& d) {
         d.FailCall(kIoctlWriteCardMemory, 3, FaultRepeat::kOnce, 31);
       },
       {"Ioctl failed with code 31\n"}},  // and the piece's message
      {"PrioOf12Bytes",
       [](BankChunks& s) { s.prio = CountingBytes(12); },
       none,
       {"Bad size for 'PRIO' Chunk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BankChunks chunks = FullBank();
    c.chunks(chunks);
    LoadRig rig(chunks);
    c.fault(rig.emulated);
    const std::vector<std::uint16_t> control = rig.emulated.Peek(kMap, 232);
    EXPECT_FALSE(rig.Load());
    ASSERT_GE(rig.errors.messages.size(), c.messages.size());
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(rig.errors.messages[i], c.messages[i]);
    }
    EXPECT_EQ(rig.emulated.Peek(kMap, 232), control);
    EXPECT_EQ(rig.emulated.memMapAdd(), kMap);
    EXPECT_TRUE(rig.device.PortWrites().empty());
  }
}

// Keeps every message with the number of card memory writes made before it.
class WriteCountingReporter : public ErrorReporter {
 public:
  explicit WriteCountingReporter(const RecordingDevice& card) : card_(card) {}
  void ReportError(const std::string& text) override {
    messages.push_back(text);
    writesBefore.push_back(card_.CountOf(kIoctlWriteCardMemory));
  }

  std::vector<std::string> messages;
  std::vector<std::size_t> writesBefore;

 private:
  const RecordingDevice& card_;
};

// A "RLOC" chunk that cannot be used is shown where the load needs its
// entries: once the sample blocks are on the card and the progress bar has
// moved to the first parameter page, before any parameter word is written.
TEST(DownloadUserBankTest, RelocationChunkFaultsShowAtTheFirstParameterPiece) {
  struct Case {
    const char* name;
    std::function<void(fixtures::TestBankBuilder&)> rloc;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"NoChunk", [](fixtures::TestBankBuilder&) {},
       "Chunk RLOC not found in user bank"},
      {"SizeNotAMultipleOf6",
       [](fixtures::TestBankBuilder& b) { b.Chunk("RLOC", CountingBytes(7)); },
       "RLOC chunk size % 6 != 0"},
      {"FileEndsInsideTheSizeField",
       [](fixtures::TestBankBuilder& b) { b.Raw("RLOC").U16(6); },
       "Error in reading chunk RLOC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BankChunks chunks = FullBank();
    chunks.rloc.reset();
    BuiltBank bank = BuildBank(chunks);
    c.rloc(bank.builder);
    LoadRig rig(std::move(bank));
    WriteCountingReporter errors(rig.device);

    EXPECT_EQ(DownloadUserBank(rig.file.get(), &rig.progress, rig.card, errors),
              BankLoadResult::kFailed);
    ASSERT_THAT(errors.messages, ElementsAre(c.message));
    // Blocks 1 and 2 are the sample pieces, block 3 parameter page 0.
    const std::size_t sampleWrites = rig.device.CountOf(kIoctlWriteCardMemory);
    EXPECT_GT(sampleWrites, 0u);
    ASSERT_FALSE(rig.progress.calls.empty());
    EXPECT_EQ(rig.progress.calls.back(),
              (RecordingProgress::Call{'P', 3, 0, sampleWrites}));
    EXPECT_EQ(errors.writesBefore[0], sampleWrites);
  }
}

TEST(DownloadUserBankTest, NoFileIsRefused) {
  CardRig rig;
  RecordingErrorReporter errors;
  CardConnection card = rig.Connect(&errors);
  EXPECT_EQ(DownloadUserBank(nullptr, nullptr, card, errors),
            BankLoadResult::kFailed);
  EXPECT_THAT(errors.messages, ElementsAre("No bank file to load"));
  EXPECT_TRUE(rig.device.calls.empty());
}

}  // namespace
}  // namespace kestrun
