#ifdef _WIN32
#include "platform/windows_api.h"  // first, before this tree's headers

#include <aclapi.h>
#include <sddl.h>
#endif

#include "bank/commit_journal.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/temp_folder.h"

namespace kestrun {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Card memory as a map of words (absent words read as 0), with a log of the
// writes and a switch to make reads or writes fail.
class FakeCard final : public TableCard {
 public:
  bool Read(CardAddress address, std::uint32_t count,
            std::uint16_t* words) override {
    if (failReads) return false;
    for (std::uint32_t i = 0; i < count; ++i) words[i] = At(address + i);
    return true;
  }
  bool Write(CardAddress address, std::uint32_t count,
             const std::uint16_t* words) override {
    writes.push_back(address);
    if (failWrites) return false;
    for (std::uint32_t i = 0; i < count; ++i) memory[address + i] = words[i];
    return true;
  }
  CardAddress MemMapAdd() override { return memMapAdd; }
  bool Flush() override {
    flushes.push_back(writes.size());
    if (onFlush) onFlush();
    return !failFlush;
  }

  std::uint16_t At(CardAddress address) const {
    const auto found = memory.find(address);
    return found == memory.end() ? 0 : found->second;
  }
  void Put(const TableRun& run, bool newWords) {
    const auto& words = newWords ? run.newWords : run.oldWords;
    for (std::size_t i = 0; i < words.size(); ++i)
      memory[run.address + static_cast<CardAddress>(i)] = words[i];
  }
  bool Holds(const TableRun& run, bool newWords) const {
    const auto& words = newWords ? run.newWords : run.oldWords;
    for (std::size_t i = 0; i < words.size(); ++i)
      if (At(run.address + static_cast<CardAddress>(i)) != words[i])
        return false;
    return true;
  }

  std::map<CardAddress, std::uint16_t> memory;
  std::vector<CardAddress> writes;
  std::vector<std::size_t> flushes;  // writes.size() at each flush
  std::function<void()> onFlush;
  CardAddress memMapAdd = 0x200000;
  bool failReads = false;
  bool failWrites = false;
  bool failFlush = false;
};

TableRun MakeRun(CardAddress address, std::uint32_t count, std::uint16_t from,
               std::uint16_t to) {
  TableRun run;
  run.address = address;
  for (std::uint32_t i = 0; i < count; ++i) {
    run.oldWords.push_back(static_cast<std::uint16_t>(from + i));
    run.newWords.push_back(static_cast<std::uint16_t>(to + i));
  }
  return run;
}

// The commit of the factory card: the MIDI mapping table, the memory
// mapping table and the slot records, in write order.
CommitJournalRecord FactoryCommit() {
  CommitJournalRecord record;
  record.card = "Korel40-0";
  record.mapBefore = record.mapAfter = 0x200000;
  record.runs = {MakeRun(0x2000E8, 406, 0, 0x4000), MakeRun(0x200000, 192, 0x100, 0x200),
                 MakeRun(0x2000C0, 40, 0x300, 0x400)};
  return record;
}

TEST(CommitJournalFormatTest, RoundTripsAndRefusesEveryTornOrAlteredCopy) {
  const CommitJournalRecord record = FactoryCommit();
  const std::vector<std::uint8_t> bytes = EncodeCommitJournal(record);
  const auto decoded = DecodeCommitJournal(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->card, record.card);
  EXPECT_EQ(decoded->mapBefore, record.mapBefore);
  ASSERT_THAT(decoded->runs, SizeIs(3));
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(decoded->runs[r].address, record.runs[r].address);
    EXPECT_EQ(decoded->runs[r].oldWords, record.runs[r].oldWords);
    EXPECT_EQ(decoded->runs[r].newWords, record.runs[r].newWords);
  }
  // Torn: every length short of the whole, and one byte more.
  for (std::size_t n = 0; n < bytes.size(); n += (n < 64 ? 1 : 97)) {
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + n);
    EXPECT_FALSE(DecodeCommitJournal(cut).has_value()) << n;
  }
  std::vector<std::uint8_t> grown = bytes;
  grown.push_back(0);
  EXPECT_FALSE(DecodeCommitJournal(grown).has_value());
  // Any byte changed: the checksum, or the length or shape, tells.
  for (std::size_t i = 0; i < bytes.size(); i += 13) {
    std::vector<std::uint8_t> altered = bytes;
    altered[i] ^= 0x20;
    EXPECT_FALSE(DecodeCommitJournal(altered).has_value()) << i;
  }
}

TEST(CommitJournalJudgeTest, TellsMidCommitFinishedAndStale) {
  const CommitJournalRecord record = FactoryCommit();
  // Killed before write k (k = 0: none written; 3: all written).
  for (int k = 0; k <= 3; ++k) {
    SCOPED_TRACE(k);
    FakeCard card;
    for (int r = 0; r < 3; ++r) card.Put(record.runs[r], r < k);
    const JournalVerdict verdict = JudgeCommitJournal(record, card);
    EXPECT_EQ(verdict, k == 3 ? JournalVerdict::kFinished
                              : JournalVerdict::kMidCommit);
    if (verdict != JournalVerdict::kMidCommit) continue;
    CardAddress notRestored = 0;
    EXPECT_EQ(WriteBack(record.runs, record.runs.size(), card, &notRestored),
              static_cast<std::size_t>(k));
    EXPECT_EQ(notRestored, kNoCardAddress);
    for (const TableRun& run : record.runs) EXPECT_TRUE(card.Holds(run, false));
    // Only the runs written are written back, last first.
    std::vector<CardAddress> expected;
    for (int r = k - 1; r >= 0; --r) expected.push_back(record.runs[r].address);
    EXPECT_EQ(card.writes, expected);
  }

  // A write cut short inside a run: word by word old or new.
  {
    FakeCard card;
    for (const TableRun& run : record.runs) card.Put(run, false);
    for (int i = 0; i < 100; ++i)
      card.memory[0x2000E8 + i] = record.runs[0].newWords[i];
    EXPECT_EQ(JudgeCommitJournal(record, card), JournalVerdict::kMidCommit);
  }
  // A word that is neither: stale; so is another control area.
  {
    FakeCard card;
    for (const TableRun& run : record.runs) card.Put(run, true);
    card.memory[0x200005] = 0x7777;
    EXPECT_EQ(JudgeCommitJournal(record, card), JournalVerdict::kStale);
    card.memory[0x200005] = record.runs[1].newWords[5];
    card.memMapAdd = 0x300000;
    EXPECT_EQ(JudgeCommitJournal(record, card), JournalVerdict::kStale);
    card.failReads = true;
    card.memMapAdd = 0x200000;
    EXPECT_EQ(JudgeCommitJournal(record, card), JournalVerdict::kUnread);
  }
  // A moved control area: all written but the card not told is mid-commit;
  // once told, finished.
  {
    CommitJournalRecord moved = record;
    moved.mapAfter = 0x300000;
    FakeCard card;
    for (const TableRun& run : moved.runs) card.Put(run, true);
    EXPECT_EQ(JudgeCommitJournal(moved, card), JournalVerdict::kMidCommit);
    card.memMapAdd = 0x300000;
    EXPECT_EQ(JudgeCommitJournal(moved, card), JournalVerdict::kFinished);
  }
}

class CommitJournalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    folder_ = temp_.File(".journal");
  }
  void Keep(const CommitJournalRecord& record) {
    std::string reason;
    ASSERT_TRUE(WriteCommitJournal(folder_, "Korel40-0",
                                   EncodeCommitJournal(record), &reason))
        << reason;
  }
  std::string Path() const { return CommitJournalPath(folder_, "Korel40-0"); }

  TempFolder temp_;
  std::string folder_;
};

TEST_F(CommitJournalFileTest, RecoveryWritesBackRemovesAndSaysSo) {
  const CommitJournalRecord record = FactoryCommit();
  FakeCard untouched;
  EXPECT_THAT(RecoverCommitJournal(folder_, "Korel40-0", untouched),
              IsEmpty());  // no journal, no note
  Keep(record);
  EXPECT_TRUE(CommitJournalExists(folder_, "Korel40-0"));

  // Mid-commit: the MIDI mapping table and the memory mapping table written.
  FakeCard card;
  card.Put(record.runs[0], true);
  card.Put(record.runs[1], true);
  card.Put(record.runs[2], false);
  const auto notes = RecoverCommitJournal(folder_, "Korel40-0", card);
  ASSERT_THAT(notes, SizeIs(1));
  EXPECT_THAT(notes[0], HasSubstr("card Korel40-0 was left mid-commit"));
  for (const TableRun& run : record.runs) EXPECT_TRUE(card.Holds(run, false));
  EXPECT_THAT(card.writes, ElementsAre(0x200000u, 0x2000E8u));
  EXPECT_FALSE(CommitJournalExists(folder_, "Korel40-0"));

  // A write-back that fails keeps the journal for the next try.
  Keep(record);
  card.Put(record.runs[0], true);
  card.failWrites = true;
  EXPECT_THAT(RecoverCommitJournal(folder_, "Korel40-0", card)[0],
              HasSubstr("is kept for the next try"));
  EXPECT_TRUE(CommitJournalExists(folder_, "Korel40-0"));
  card.failWrites = false;
  RecoverCommitJournal(folder_, "Korel40-0", card);
  EXPECT_TRUE(card.Holds(record.runs[0], false));
  EXPECT_FALSE(CommitJournalExists(folder_, "Korel40-0"));

  // Stale: removed, nothing written.
  Keep(record);
  card.memory[0x2000C0] = 0x9999;
  card.writes.clear();
  EXPECT_THAT(RecoverCommitJournal(folder_, "Korel40-0", card)[0],
              HasSubstr("no longer matches card Korel40-0"));
  EXPECT_THAT(card.writes, IsEmpty());
  EXPECT_FALSE(CommitJournalExists(folder_, "Korel40-0"));

  // Torn: removed, nothing written.
  std::vector<std::uint8_t> torn = EncodeCommitJournal(record);
  torn.resize(torn.size() / 2);
  std::string reason;
  ASSERT_TRUE(WriteCommitJournal(folder_, "Korel40-0", torn, &reason));
  EXPECT_THAT(RecoverCommitJournal(folder_, "Korel40-0", card)[0],
              HasSubstr("is incomplete"));
  EXPECT_THAT(card.writes, IsEmpty());
  EXPECT_FALSE(CommitJournalExists(folder_, "Korel40-0"));

  // Another card's journal under this card's name: removed, nothing written.
  CommitJournalRecord other = record;
  other.card = "Korel40-1";
  Keep(other);
  EXPECT_THAT(RecoverCommitJournal(folder_, "Korel40-0", card)[0],
              HasSubstr("is card Korel40-1's"));
  EXPECT_THAT(card.writes, IsEmpty());
}

// The factory card's memory mapping table at 0x200000 on a card of 0x400000
// words: the ROM sound set from 0, the control area, free space, the end.
void PutFactoryTable(FakeCard& card) {
  const std::uint32_t entries[][2] = {{0x0000, 0x400000}, {0x0002, 0},
                                      {0x0003, 0x200000}, {0x0001, 0x2000E8},
                                      {0xFFFF, 0x400000}};
  for (int i = 0; i < 5; ++i) {
    card.memory[0x200000 + 3 * i] = static_cast<std::uint16_t>(entries[i][0]);
    card.memory[0x200000 + 3 * i + 1] =
        static_cast<std::uint16_t>(entries[i][1]);
    card.memory[0x200000 + 3 * i + 2] =
        static_cast<std::uint16_t>(entries[i][1] >> 16);
  }
}

// A journal naming a run that no commit writes, or one in ROM or beyond
// memory, is left as it is with a note; no word of it reaches the card,
// though the card holds its words as a commit cut short would.
TEST_F(CommitJournalFileTest, RecoveryWritesOnlyWhereACommitWrites) {
  struct Case {
    const char* name;
    CardAddress mapAfter;
    TableRun run;
    const char* says;
  };
  const Case cases[] = {
      {"a run beside the control area's tables", 0x200000,
       MakeRun(0x210000, 192, 0x10, 0x20), "is not a table of the control area"},
      {"a table of the named control area's size, elsewhere", 0x200000,
       MakeRun(0x200400, 192, 0x10, 0x20), "is not a table of the control area"},
      {"a control area in ROM", 0x1000, MakeRun(0x1000, 192, 0x10, 0x20),
       "lies in ROM"},
      {"a MIDI mapping table in ROM", 0x1000,
       MakeRun(0x1000 + 232, 0x400, 0x10, 0x20), "lies in ROM"},
      {"a control area past the end of memory", 0x3FFFA0,
       MakeRun(0x3FFFA0, 192, 0x10, 0x20), "lies outside card memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitJournalRecord record;
    record.card = "Korel40-0";
    record.mapBefore = 0x200000;
    record.mapAfter = c.mapAfter;
    record.runs = {c.run};
    Keep(record);
    FakeCard card;
    PutFactoryTable(card);
    card.Put(c.run, false);
    for (std::size_t i = 0; i < 10; ++i)  // written in part
      card.memory[c.run.address + static_cast<CardAddress>(i)] =
          c.run.newWords[i];
    const std::map<CardAddress, std::uint16_t> before = card.memory;
    const auto notes = RecoverCommitJournal(folder_, "Korel40-0", card);
    ASSERT_THAT(notes, SizeIs(1));
    EXPECT_THAT(notes[0], HasSubstr("is ignored"));
    EXPECT_THAT(notes[0], HasSubstr(c.says));
    EXPECT_THAT(notes[0], HasSubstr("no word of this journal is written"));
    EXPECT_THAT(card.writes, IsEmpty());
    EXPECT_EQ(card.memory, before);
    EXPECT_TRUE(CommitJournalExists(folder_, "Korel40-0"));
  }
}

// The recovery flushes the card's words before it removes the journal: a
// power cut between the two finds the journal, never a card half written
// without one. A write-back that cannot be flushed keeps the journal.
TEST_F(CommitJournalFileTest, RecoveryFlushesTheCardBeforeTheJournalGoes) {
  const CommitJournalRecord record = FactoryCommit();
  struct Case {
    const char* name;
    int runsWritten;  // by the commit that ended
    std::size_t writesBack;
  };
  const Case cases[] = {{"mid-commit", 2, 2}, {"finished", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keep(record);
    FakeCard card;
    for (int r = 0; r < 3; ++r) card.Put(record.runs[r], r < c.runsWritten);
    std::vector<bool> journalAtFlush;
    card.onFlush = [&] {
      journalAtFlush.push_back(CommitJournalExists(folder_, "Korel40-0"));
    };
    RecoverCommitJournal(folder_, "Korel40-0", card);
    EXPECT_EQ(card.writes.size(), c.writesBack);
    EXPECT_THAT(card.flushes, ElementsAre(c.writesBack));  // after the writes
    EXPECT_THAT(journalAtFlush, ElementsAre(true));
    EXPECT_FALSE(CommitJournalExists(folder_, "Korel40-0"));
  }
  // A flush that fails: the journal stays for the next program.
  Keep(record);
  FakeCard card;
  for (int r = 0; r < 3; ++r) card.Put(record.runs[r], r == 0);
  card.failFlush = true;
  EXPECT_THAT(RecoverCommitJournal(folder_, "Korel40-0", card)[0],
              HasSubstr("is kept for the next try"));
  EXPECT_TRUE(CommitJournalExists(folder_, "Korel40-0"));
}

#ifndef _WIN32
// A journal that another user could have made or changed never reaches the
// card: it is named in a note and left where it is.
TEST_F(CommitJournalFileTest, AJournalOthersCouldWriteIsIgnored) {
  const CommitJournalRecord record = FactoryCommit();
  struct Case {
    const char* name;
    void (*plant)(const std::string& folder, const std::string& path);
    const char* reason;
  };
  const Case cases[] = {
      {"folder writable by its group",
       [](const std::string& folder, const std::string&) {
         ::chmod(folder.c_str(), 0775);
       },
       "other users can write into its folder"},
      {"folder writable by all",
       [](const std::string& folder, const std::string&) {
         ::chmod(folder.c_str(), 0777);
       },
       "other users can write into its folder"},
      {"file writable by others",
       [](const std::string&, const std::string& path) {
         ::chmod(path.c_str(), 0666);
       },
       "other users can write it"},
      {"file of another user",
       [](const std::string&, const std::string& path) {
         if (::chown(path.c_str(), 4242, 4242) != 0) ::chmod(path.c_str(), 0);
       },
       "belongs to another user"},
      {"folder of another user",
       [](const std::string& folder, const std::string&) {
         if (::chown(folder.c_str(), 4242, 4242) != 0) {
           ::chmod(folder.c_str(), 0777);
         }
       },
       "belongs to another user"},
      {"a symbolic link",
       [](const std::string& folder, const std::string& path) {
         const std::string target = folder + "/planted";
         ::rename(path.c_str(), target.c_str());
         if (::symlink(target.c_str(), path.c_str()) != 0) std::abort();
       },
       "symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    Keep(record);
    c.plant(folder_, Path());
    const bool root = ::geteuid() == 0;
    FakeCard card;
    card.Put(record.runs[0], true);  // a journal that would be acted on
    const auto notes = RecoverCommitJournal(folder_, "Korel40-0", card);
    ASSERT_THAT(notes, SizeIs(1));
    if (root || std::string(c.reason) != "belongs to another user") {
      EXPECT_THAT(notes[0], HasSubstr("is ignored"));
      EXPECT_THAT(notes[0], HasSubstr(c.reason));
    }
    EXPECT_THAT(card.writes, IsEmpty());
    EXPECT_TRUE(card.Holds(record.runs[0], true));
    EXPECT_TRUE(CommitJournalExists(folder_, "Korel40-0"));
  }
}

TEST_F(CommitJournalFileTest, AFolderThatCannotBeUsedIsReported) {
  // The journal folder's place is a file: nothing can be kept.
  std::ofstream(folder_) << "x";
  std::string reason;
  EXPECT_FALSE(WriteCommitJournal(folder_, "Korel40-0",
                                  EncodeCommitJournal(FactoryCommit()),
                                  &reason));
  EXPECT_FALSE(reason.empty());
  // A folder others can write into is not used for a journal either.
  std::filesystem::remove(folder_);
  std::filesystem::create_directory(folder_);
  ::chmod(folder_.c_str(), 0777);
  EXPECT_FALSE(WriteCommitJournal(folder_, "Korel40-0",
                                  EncodeCommitJournal(FactoryCommit()),
                                  &reason));
  EXPECT_THAT(reason, HasSubstr("other users can write"));
  EXPECT_THAT(UnjournaledCommitNote(folder_, "Korel40-0", reason),
              HasSubstr("'kestrun-card unload --force Korel40-0'"));
}

TEST(CommitJournalFolderTest, IsTheDevicesFoldersJournalFolder) {
  EXPECT_EQ(CommitJournalFolder("/srv/cards"), "/srv/cards/.journal");
  ::setenv("KESTRUN_DEVICES", "/tmp/some-devices", 1);
  EXPECT_EQ(CommitJournalFolder(""), "/tmp/some-devices/.journal");
  ::unsetenv("KESTRUN_DEVICES");
  EXPECT_EQ(CommitJournalFolder(""), "/var/lib/kestrun/devices/.journal");
}
#else
// Windows: the system's journal folder, made with an access list of its own,
// trusted for the user's journal.
TEST(CommitJournalFolderTest, IsProgramDatasKestrunJournalOnWindows) {
  EXPECT_EQ(CommitJournalFolder("C:\\cards"), "C:\\cards\\.journal");
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  ::_putenv_s("KESTRUN_DEVICES", "");
  ::_putenv_s("ProgramData", temp.path().c_str());
  const std::string folder = CommitJournalFolder("");
  EXPECT_EQ(folder, temp.path() + "\\Kestrun\\journal");
  const CommitJournalRecord record = FactoryCommit();
  std::string reason;
  ASSERT_TRUE(WriteCommitJournal(folder, "Korel40-0",
                                 EncodeCommitJournal(record), &reason))
      << reason;
  const JournalFile file = ReadCommitJournal(folder, "Korel40-0");
  EXPECT_EQ(file.state, JournalFile::State::kRead) << file.reason;
  FakeCard card;
  card.Put(record.runs[0], true);
  card.Put(record.runs[1], false);
  card.Put(record.runs[2], false);
  const auto notes = RecoverCommitJournal(folder, "Korel40-0", card);
  ASSERT_THAT(notes, SizeIs(1));
  EXPECT_THAT(notes[0], HasSubstr("mid-commit"));
  EXPECT_TRUE(card.Holds(record.runs[0], false));
  EXPECT_FALSE(CommitJournalExists(folder, "Korel40-0"));

  // A folder whose access list lets Everyone add files: a journal in it is
  // ignored, and none is written there.
  const std::string open = temp.File("open");
  ::PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  ::SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, 0};
  ASSERT_TRUE(::CreateDirectoryA(open.c_str(), &attributes));
  {
    // Wine keeps the list only when it is set on the folder made.
    ::BOOL present = 0, defaulted = 0;
    ::PACL everyone = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &everyone,
                                            &defaulted));
    ASSERT_EQ(::SetNamedSecurityInfoA(const_cast<char*>(open.c_str()),
                                      SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, everyone, nullptr),
              0u);
  }
  ::LocalFree(descriptor);
  EXPECT_FALSE(WriteCommitJournal(open, "Korel40-0",
                                  EncodeCommitJournal(record), &reason));
  EXPECT_THAT(reason, HasSubstr("other users can write"));
  std::ofstream(CommitJournalPath(open, "Korel40-0"), std::ios::binary)
      .write(reinterpret_cast<const char*>(EncodeCommitJournal(record).data()),
             static_cast<std::streamsize>(EncodeCommitJournal(record).size()));
  card.Put(record.runs[0], true);
  card.writes.clear();
  const auto ignored = RecoverCommitJournal(open, "Korel40-0", card);
  ASSERT_THAT(ignored, SizeIs(1));
  EXPECT_THAT(ignored[0], HasSubstr("is ignored"));
  EXPECT_THAT(card.writes, IsEmpty());
}
#endif

}  // namespace
}  // namespace kestrun
