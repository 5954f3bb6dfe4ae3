// The start-up check and the download under the progress window, run against
// a configuration made from text, the emulated card and a window that
// records what reached it (and runs the work on a thread of its own, as
// every backend does). Cancelling is the window's answer to Cancelled().
#include "app/kestrun.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/exit_status.h"
#include "app/kestrun_resource_ids.h"
#include "bank/bank_load_test_fixture.h"
#include "card/card_rig.h"
#include "platform/registry_store.h"
#include "platform/registry_test_text.h"

namespace kestrun {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";
constexpr char kDevices[] =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters\\Device0\\Devices]\n\"Korel40-0\"=\"\"\n\n";
constexpr char kRom[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"ROM\"\n";

RegistryStore Store(const std::string& text) {
  RegistryFault fault;
  RegistryStore store = RegistryStore::Parse(text, &fault);
  EXPECT_EQ(fault.text, "");
  return store;
}

std::string WithBank(const std::string& path) {
  return std::string(kHeader) + kDevices +
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=" +
         fixtures::RegString(path) + "\n";
}

// What a recording window saw; it outlives the window, which the program
// destroys once the download is over.
struct Seen {
  bool made = false;
  WindowLook look;
  int runs = 0;
  std::thread::id workerThread;
  std::vector<std::string> progress, boxes, notes;
};

// A window that records each progress call ("R lower upper", "P pos"), each
// box and note; it cancels when `cancelWhen` says so.
class RecordingWindow final : public ProgressWindow {
 public:
  RecordingWindow(Seen& seen, std::function<bool(const std::string&)> when)
      : seen_(seen), cancelWhen_(std::move(when)) {}

  int Run(const Work& work) override {
    ++seen_.runs;
    int result = -1;
    std::thread worker([&] {
      seen_.workerThread = std::this_thread::get_id();
      result = work();
    });
    worker.join();
    return result;
  }
  void SetRange(int lower, int upper) override {
    Record("R " + std::to_string(lower) + " " + std::to_string(upper));
  }
  int SetPos(int position) override {
    Record("P " + std::to_string(position));
    return 0;
  }
  void ReportError(const std::string& text) override {
    seen_.boxes.push_back(text);
    if (cancelWhen_ && cancelWhen_("box " + text)) Cancel();
  }
  void ReportNote(const std::string& text) override {
    seen_.notes.push_back(text);
  }

 private:
  void Record(const std::string& call) {
    seen_.progress.push_back(call);
    if (cancelWhen_ && cancelWhen_(call)) Cancel();
  }

  Seen& seen_;
  std::function<bool(const std::string&)> cancelWhen_;
};

// A bank loader that moves the bar the way the bank load does.
BankLoadResult LoaderThatMovesTheBar(std::FILE*, ProgressControl* progress,
                                     CardConnection&, ErrorReporter&,
                                     const JournalTarget*) {
  progress->SetRange(0, 3);
  for (int block = 1; block <= 3; ++block) progress->SetPos(block);
  return BankLoadResult::kLoaded;
}

BankLoadResult LoaderThatFindsABank(std::FILE*, ProgressControl*,
                                    CardConnection&, ErrorReporter&,
                                    const JournalTarget*) {
  return BankLoadResult::kAlreadyLoaded;
}

class KestrunTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!bank_.empty()) std::remove(bank_.c_str());
  }

  int Run(RegistryStore& store, BankLoader loader = nullptr) {
    seen_ = Seen();
    records_.clear();
    const DownloadServices services{&store, &rig_.device, loader,
                                    [this](const RunRecord& record) {
                                      records_.push_back(RunLogLine(record));
                                    }};
    return RunKestrun(services, [this] {
      seen_.made = true;
      seen_.look = KestrunWindowLook("kestrun");
      return std::make_unique<RecordingWindow>(seen_, cancelWhen_);
    });
  }

  // Writes `chunks` as the bank file; its path.
  const std::string& Bank(const fixtures::BankChunks& chunks) {
    // One file per test: ctest runs them side by side.
    bank_ = ::testing::TempDir() + "kestrun_test_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() +
            ".bnk";
    const fixtures::BuiltBank built = fixtures::BuildBank(chunks);
    const auto& bytes = built.builder.bytes();
    std::ofstream(bank_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return bank_;
  }

  // The card's tables as the loader reads them.
  std::vector<std::uint16_t> Tables() {
    return rig_.card.Peek(kMap, kTableWords + kBankWords);
  }

  static constexpr std::uint32_t kMemory = 0x200000;
  static constexpr CardAddress kMap = 0x40000;
  CardRig rig_{kMemory};
  Seen seen_;
  std::function<bool(const std::string&)> cancelWhen_;
  std::string bank_;
  std::vector<std::string> records_;  // the runs' log lines
};

TEST_F(KestrunTest, AMissingDriverKeyEndsAtOnceWithoutWindowOrMessage) {
  RegistryStore store = Store(std::string(kHeader) + kRom);
  EXPECT_EQ(Run(store), kExitDriverMissing);
  EXPECT_FALSE(seen_.made);
  EXPECT_THAT(rig_.device.opens, IsEmpty());
}

TEST_F(KestrunTest, TheDriverKeyIsFoundWhateverTheCaseOfItsName) {
  RegistryStore store =
      Store(std::string(kHeader) +
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\"
            "Services\\KOREL40\\Parameters\\Device0\\Devices]\n"
            "\"Korel40-0\"=\"\"\n" +
            kRom);
  EXPECT_EQ(Run(store), kExitDownloaded);
  ASSERT_TRUE(seen_.made);
  EXPECT_EQ(seen_.runs, 1);
}

TEST_F(KestrunTest, ARomDownloadRunsOnTheWorkerInKestrunsWindow) {
  RegistryStore store = Store(std::string(kHeader) + kDevices + kRom);
  EXPECT_EQ(Run(store), kExitDownloaded);
  ASSERT_TRUE(seen_.made);
  EXPECT_EQ(seen_.look.caption, "Kestrun");
  EXPECT_EQ(seen_.look.text, "Downloading Bank in Ram");
  EXPECT_EQ(seen_.look.appName, "kestrun");
  EXPECT_EQ(seen_.look.dialogId, IDD_KESTRUN_DIALOG);
  EXPECT_EQ(seen_.look.barId, IDC_PROGRESS1);
  EXPECT_EQ(seen_.runs, 1);
  EXPECT_NE(seen_.workerThread, std::this_thread::get_id());
  EXPECT_THAT(seen_.boxes, IsEmpty());
  EXPECT_THAT(seen_.progress, IsEmpty());  // ROM moves no bar
  EXPECT_EQ(rig_.device.closes, 1u);
  EXPECT_EQ(rig_.card.driverMode(), 1u);
}

TEST_F(KestrunTest, AFailureIsOneMessageBoxAndEndsWithOne) {
  RegistryStore store = Store(std::string(kHeader) + kDevices);
  EXPECT_EQ(Run(store), kExitDownloadFailed);
  ASSERT_TRUE(seen_.made);
  EXPECT_THAT(seen_.boxes,
              ElementsAre("Error in reading Registry\nCan't open "
                          "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex key"));
  EXPECT_THAT(rig_.device.opens, IsEmpty());
}

TEST_F(KestrunTest, EachRunThatGetsPastTheDriverCheckLeavesOneLogLine) {
  const std::string bank = Bank({});
  const struct {
    std::string configuration;
    BankLoader loader;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {std::string(kHeader) + kRom, nullptr, kExitDriverMissing, {}},
      {std::string(kHeader) + kDevices + kRom,
       nullptr,
       kExitDownloaded,
       {"card Korel40-0, bank ROM: loaded"}},
      {WithBank(bank),
       &LoaderThatMovesTheBar,
       kExitDownloaded,
       {"card Korel40-0, bank " + bank + ": loaded"}},
      {WithBank(bank),
       &LoaderThatFindsABank,
       kExitBankAlreadyLoaded,
       {"card Korel40-0, bank " + bank + ": already loaded"}},
      {std::string(kHeader) + kDevices,
       nullptr,
       kExitDownloadFailed,
       {"card Korel40-0, bank (none): failed: Error in reading Registry; "
        "Can't open HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex key"}},
      {WithBank(bank + ".gone"),
       nullptr,
       kExitDownloadFailed,
       {"card Korel40-0, bank " + bank + ".gone: failed: Error file " + bank +
        ".gone  :  No such file or directory"}},
  };
  for (const auto& c : cases) {
    RegistryStore store = Store(c.configuration);
    EXPECT_EQ(Run(store, c.loader), c.status) << c.configuration;
    EXPECT_EQ(records_, c.lines) << c.configuration;
  }
}

TEST_F(KestrunTest, TheWorkerMovesTheWindowsOwnBar) {
  RegistryStore store = Store(WithBank(Bank({})));
  EXPECT_EQ(Run(store, &LoaderThatMovesTheBar), kExitDownloaded);
  EXPECT_THAT(seen_.progress, ElementsAre("R 0 3", "P 1", "P 2", "P 3"));
  EXPECT_THAT(seen_.boxes, IsEmpty());
}

// Four sample blocks of 64 pieces each and a parameter page: a cancel while
// the second block begins ends the load before its first piece, with the
// card's tables untouched.
TEST_F(KestrunTest, ACancelDuringTheUploadEndsItAtTheNextPiece) {
  fixtures::LayOutCard(rig_.card, kMap, fixtures::FactoryTable(kMemory, kMap));
  fixtures::BankChunks chunks;
  chunks.samp = fixtures::CountingBytes(0x20000 * 16, 3);
  RegistryStore store = Store(WithBank(Bank(chunks)));
  const std::vector<std::uint16_t> before = Tables();

  cancelWhen_ = [](const std::string& call) { return call == "P 2"; };
  EXPECT_EQ(Run(store), kExitDownloadFailed);
  EXPECT_THAT(seen_.boxes, IsEmpty());
  EXPECT_THAT(seen_.notes,
              ElementsAre("cancelled; the bank was not loaded, and the card "
                          "is as it was"));
  EXPECT_EQ(Tables(), before);
  // The first block's pieces and not one after the cancel; the card is
  // released.
  EXPECT_EQ(fixtures::MemoryWrites(rig_.device).size(), 64u);
  EXPECT_EQ(rig_.card.driverMode(), 1u);
  EXPECT_EQ(rig_.device.closes, 1u);

  // The same bank loads in full without the cancel.
  cancelWhen_ = nullptr;
  EXPECT_EQ(Run(store), kExitDownloaded);
  EXPECT_NE(Tables(), before);
}

// The MIDI mapping table comes out two words short: the commit's warning
// box waits inside the table writes, and the cancel comes there.
TEST_F(KestrunTest, ACancelDuringTheTableWritesWaitsForThemThenFails) {
  fixtures::LayOutCard(rig_.card, kMap, fixtures::FactoryTable(kMemory, kMap));
  fixtures::BankChunks chunks;
  chunks.imap =
      fixtures::ImapBody({{5, 0, 0, 0x10}, {200, 0, 0, 0x20}}, {});
  RegistryStore store = Store(WithBank(Bank(chunks)));
  const auto banksBefore = fixtures::BanksOnCard(rig_.card, kMap);

  cancelWhen_ = [](const std::string& call) {
    return call == "box Midi mapping size not fit";
  };
  EXPECT_EQ(Run(store), kExitDownloadFailed);
  EXPECT_THAT(seen_.boxes, ElementsAre("Midi mapping size not fit"));
  EXPECT_THAT(seen_.notes,
              ElementsAre("cancelled during the table writes, which were "
                          "finished first; the bank is on the card"));
  // The tables were written to the end: the bank is registered.
  const auto banks = fixtures::BanksOnCard(rig_.card, kMap);
  EXPECT_NE(banks.words, banksBefore.words);
  EXPECT_EQ(banks.priority(0), 10);
  EXPECT_EQ(rig_.card.driverMode(), 1u);
  EXPECT_EQ(rig_.device.closes, 1u);
}

}  // namespace
}  // namespace kestrun
