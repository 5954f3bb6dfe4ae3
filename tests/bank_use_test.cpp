// End-to-end tests of `kestrun-bank use`: the real kestrun-bank, kestrun-card
// and kestrun against an emulated card and a configuration file in a folder
// of the test's own. What must hold: a switch with --now leaves the card
// holding the new bank and the configuration changed in its Sound value
// alone (bytes, encoding, line ends and mode); a refused bank changes
// nothing at all; a failure after the choice leaves a consistent card and
// says that the configuration names the new bank.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/card_tool_fixture.h"
#include "emulator/card_image.h"
#include "tests/e2e_process.h"
#include "tests/live_process.h"
#include "tests/system_call_kill.h"

namespace kestrun {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint32_t kFactoryMemMapAdd = 0x200000;
constexpr std::uint32_t kTableWords = 192;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// UTF-8 text as UTF-16LE with its byte order mark (ASCII and two-byte
// characters are all these files hold).
std::string Utf16(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned code = static_cast<unsigned char>(text[i]);
    if ((code >> 5) == 6 && i + 1 < text.size())
      code = ((code & 0x1F) << 6) | (text[++i] & 0x3F);
    out.push_back(char(code & 0xFF));
    out.push_back(char(code >> 8));
  }
  return out;
}

// A configuration as a person keeps one: comments, blank lines, other keys
// and values around the bank's value; `eol` between the lines.
std::string Configuration(const std::string& bank, const std::string& eol) {
  const char* lines[] = {
      "Windows Registry Editor Version 5.00",
      "",
      "; Kestrun on this machine (\xC3\xA4 note)",
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
      "Parameters\\Device0\\Devices]",
      "\"card\"=\"\"",
      "",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]",
      "\"Volume\"=dword:00000010",
      nullptr,  // the bank
      "\"After\"=hex:01,02,\\",
      "  03",
      "",
      "; the end",
  };
  std::string text;
  for (const char* line : lines)
    text += (line != nullptr ? std::string(line)
                             : "\"Sound\"=\"" + bank + "\"") +
            eol;
  return text;
}

// A configuration whose bank value ends in a comment that ends in a
// backslash, with the card's key right after it.
std::string CommentedConfiguration(const std::string& bank,
                                   const std::string& eol) {
  return "Windows Registry Editor Version 5.00" + eol + eol +
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]" + eol + "\"Sound\"=\"" +
         bank + "\" ; was C:\\Banks\\" + eol +
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
         "Parameters\\Device0\\Devices]" +
         eol + "\"" + kCard + "\"=\"\"" + eol;
}

class BankUseTest : public CardToolTest {
 protected:
  std::string Config() const { return folder_.File("registry.reg"); }

  ProcessResult Use(std::vector<std::string> args) {
    std::vector<std::string> argv = {KESTRUN_BANK_BIN, "use"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, Environment());
  }
  ProcessResult Kestrun() { return RunProcess({KESTRUN_BIN}, Environment()); }
  json ShowJson() {
    ProcessResult shown = RunProcess(
        {KESTRUN_CARD_BIN, "show", kCard, "--json"}, Environment());
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    return json::parse(shown.out, nullptr, false);
  }
  int Verify(std::vector<std::string> args = {}) {
    ProcessResult checked = CardTool("verify", kCard, args);
    EXPECT_EQ(checked.exitStatus, 0) << checked.out << checked.err;
    return checked.exitStatus;
  }

  // A factory card holding bank A, loaded by kestrun from `config`.
  void CardWithBankA(const std::string& config) {
    ASSERT_NO_FATAL_FAILURE(Init());
    a_ = Synth("a.bnk", {"--seed", "1"});
    b_ = Synth("b.bnk", {"--seed", "2", "--samples", "0x180000"});
    WriteWhole(Config(), config);
    ProcessResult loaded = Kestrun();
    ASSERT_EQ(loaded.exitStatus, 0) << loaded.err;
  }

  std::string a_, b_;
};

TEST_F(BankUseTest, SwitchNowChangesTheSoundValueAloneInUtf8AndUtf16) {
  struct Case {
    const char* name;
    std::string (*encode)(const std::string&);
    const char* eol;
    mode_t mode;
  } cases[] = {
      {"UTF-8, LF", [](const std::string& t) { return t; }, "\n", 0640},
      {"UTF-16LE, CRLF", Utf16, "\r\n", 0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(
        CardWithBankA(c.encode(Configuration(folder_.File("a.bnk"), c.eol))));
    ASSERT_EQ(chmod(Config().c_str(), c.mode), 0);

    // The bank named as the user types it: relative to the current folder.
    ProcessResult used = RunProcess(
        {"/bin/sh", "-c",
         "cd '" + folder_.path() + "' && exec '" KESTRUN_BANK_BIN
         "' use ./b.bnk --now"},
        Environment());
    ASSERT_EQ(used.exitStatus, 0) << used.out << used.err;
    EXPECT_THAT(used.out, HasSubstr("unloaded"));

    EXPECT_EQ(ReadWhole(Config()),
              c.encode(Configuration(b_, c.eol)));
    EXPECT_EQ(ModeOf(Config()), c.mode);
    Verify({"--bank", b_});
    // The card holds B already: kestrun loads nothing.
    EXPECT_EQ(Kestrun().exitStatus, 3);
    const json shown = ShowJson();
    EXPECT_EQ(shown["configuredBank"], b_) << shown.dump();
    EXPECT_EQ(shown["configuredBankOnCard"], "loaded") << shown.dump();
  }
}

TEST_F(BankUseTest, ACommentEndingInABackslashKeepsTheCardsKey) {
  struct Case {
    const char* name;
    std::string (*encode)(const std::string&);
    const char* eol;
  } cases[] = {
      {"UTF-8, LF", [](const std::string& t) { return t; }, "\n"},
      {"UTF-16LE, CRLF", Utf16, "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(CardWithBankA(
        c.encode(CommentedConfiguration(folder_.File("a.bnk"), c.eol))));
    ASSERT_EQ(CardTool("unload", kCard).exitStatus, 0);
    ProcessResult used = Use({b_});
    ASSERT_EQ(used.exitStatus, 0) << used.out << used.err;
    EXPECT_EQ(ReadWhole(Config()), c.encode(CommentedConfiguration(b_, c.eol)));
    ProcessResult loaded = Kestrun();
    EXPECT_EQ(loaded.exitStatus, 0) << loaded.err;
    Verify({"--bank", b_});
  }
}

// `use` killed at each of its system calls from its first open of the
// configuration on, then run again: the file is the old one or the new one
// whole, with its owner and mode, and no temporary stays beside it.
TEST_F(BankUseTest, AKillAtEachSystemCallLeavesTheOldOrTheNewFileAndNoTemporary) {
  if (!SystemCallKillsWork()) GTEST_SKIP() << "needs ptrace on x86-64";
  b_ = Synth("b.bnk", {"--seed", "2"});
  const std::string old = CommentedConfiguration("/banks/a.bnk", "\n");
  const bool root = geteuid() == 0;
  auto reset = [&] {
    WriteWhole(Config(), old);
    ASSERT_EQ(chmod(Config().c_str(), 0640), 0);
    if (root) {
      ASSERT_EQ(chown(Config().c_str(), 65534, 65534), 0);
    }
  };
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  std::map<std::string, std::string> environment = Environment();
  // LeakSanitizer cannot run under ptrace.
  environment["ASAN_OPTIONS"] = "detect_leaks=0";
  const std::vector<std::string> argv = {KESTRUN_BANK_BIN, "use", "ROM"};
  ASSERT_NO_FATAL_FAILURE(reset());
  const std::vector<std::string> before = entries();
  const SystemCallRun whole =
      RunKilledAtSystemCall(argv, environment, 0, "/registry.reg");
  ASSERT_EQ(whole.exitStatus, 0);
  ASSERT_GT(whole.firstOpen, 0);
  const std::string chosen = CommentedConfiguration("ROM", "\n");
  ASSERT_EQ(ReadWhole(Config()), chosen);

  int replaced = 0;
  for (long call = whole.firstOpen; call <= whole.calls; ++call) {
    SCOPED_TRACE("killed at system call " + std::to_string(call) + " of " +
                 std::to_string(whole.calls));
    ASSERT_NO_FATAL_FAILURE(reset());
    const SystemCallRun killed =
        RunKilledAtSystemCall(argv, environment, call, "/registry.reg");
    ASSERT_TRUE(killed.killed);
    const std::string now = ReadWhole(Config());
    EXPECT_TRUE(now == old || now == chosen) << now;
    replaced += now == chosen;
    struct stat status {};
    ASSERT_EQ(stat(Config().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_uid, root ? 65534u : geteuid());
    EXPECT_EQ(status.st_gid, root ? 65534u : getegid());

    ProcessResult again = Use({b_});
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(ReadWhole(Config()), CommentedConfiguration(b_, "\n"));
    EXPECT_EQ(entries(), before);
    ASSERT_EQ(stat(Config().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_uid, root ? 65534u : geteuid());
  }
  // The kills reached both sides of the rename.
  EXPECT_GT(replaced, 0);
  EXPECT_LT(replaced, whole.calls - whole.firstOpen + 1);
}

TEST_F(BankUseTest, ALinkStaysALinkAndTheFileKeepsItsOwner) {
  // KESTRUN_REGISTRY names a link; the file behind it belongs to someone
  // else when the test may give it away (root).
  ASSERT_NO_FATAL_FAILURE(Init());
  a_ = Synth("a.bnk", {"--seed", "1"});
  const std::string real = folder_.File("real.reg");
  WriteWhole(real, Configuration("/old.bnk", "\r\n"));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
  }
  std::filesystem::create_symlink(real, Config());

  ProcessResult used = Use({a_});
  ASSERT_EQ(used.exitStatus, 0) << used.err;
  EXPECT_TRUE(std::filesystem::is_symlink(Config()));
  EXPECT_EQ(ReadWhole(real), Configuration(a_, "\r\n"));
  struct stat status {};
  ASSERT_EQ(stat(real.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, root ? 65534u : geteuid());
  EXPECT_EQ(status.st_gid, root ? 65534u : getegid());
}

TEST_F(BankUseTest, RefusedBankChangesNeitherConfigurationNorCard) {
  ASSERT_NO_FATAL_FAILURE(CardWithBankA(Configuration(folder_.File("a.bnk"), "\n")));
  // Too large for the card's free memory, even once bank A is gone.
  const std::string big = Synth("big.bnk", {"--samples", "9M"});
  // A bank cut short: check finds its chunks missing.
  const std::string cut = folder_.File("cut.bnk");
  WriteWhole(cut, ReadWhole(b_).substr(0, 3000));
  const std::string fifo = folder_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string config = ReadWhole(Config());
  const std::string card = ReadWhole(ImagePath());

  struct Case {
    std::string bank;
    std::vector<std::string> options;
    const char* says;
  } cases[] = {
      {cut, {}, "3 faults that a load would meet; --force chooses it"},
      {big, {}, "would stop in its preparation with \"Not enough free space"},
      {big, {"--now"}, "would stop in its preparation"},
      {fifo, {"--now"}, "is a FIFO, not a bank file"},
      {devices_, {"--now"}, "is a folder, not a bank file"},
      {folder_.File("missing.bnk"), {}, "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank);
    std::vector<std::string> args = {c.bank};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult refused = Use(args);
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_THAT(refused.err, HasSubstr(c.says));
    EXPECT_THAT(refused.err, HasSubstr("not chosen"));
    EXPECT_EQ(ReadWhole(Config()), config);
    EXPECT_EQ(ReadWhole(ImagePath()), card);
  }
}

TEST_F(BankUseTest, UnwritableConfigurationIsOneLineAndNothingChanges) {
  ASSERT_NO_FATAL_FAILURE(CardWithBankA(Configuration(folder_.File("a.bnk"), "\n")));
  const std::string config = ReadWhole(Config());
  const std::string card = ReadWhole(ImagePath());
  auto Entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(folder_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> entries = Entries();
  std::vector<std::string> argv = {KESTRUN_BANK_BIN, "use", b_, "--now"};
  if (geteuid() == 0) {
    // Root writes any file: the command runs as another user instead, who
    // may read the folder, the bank and the card but not the configuration.
    for (const std::string& path : {folder_.path(), devices_})
      ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(ImagePath().c_str(), 0644), 0);
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534",
                               "--clear-groups", "--"});
    argv[0] = "/usr/bin/setpriv";
  } else {
    ASSERT_EQ(chmod(Config().c_str(), 0444), 0);
  }
  ProcessResult refused = RunProcess(argv, Environment());
  EXPECT_EQ(refused.exitStatus, 1) << refused.out << refused.err;
  EXPECT_THAT(refused.err,
              HasSubstr("kestrun-bank: cannot write " + Config() +
                        " (Permission denied): it is the system's "
                        "configuration; run this command as its owner ("));
  EXPECT_THAT(refused.err, HasSubstr("or point KESTRUN_REGISTRY at a file of "
                                     "your own\n"));
  EXPECT_EQ(ReadWhole(Config()), config);
  EXPECT_EQ(ReadWhole(ImagePath()), card);
  // No temporary file is left beside it.
  EXPECT_EQ(Entries(), entries);
}

// A file its user may write in a folder they may not: the folder is named,
// with what to do, and nothing changes.
TEST_F(BankUseTest, AReadOnlyFolderIsNamedAsSuch) {
  a_ = Synth("a.bnk", {"--seed", "1"});
  const std::string config = Configuration("/old.bnk", "\n");
  WriteWhole(Config(), config);
  std::vector<std::string> argv = {KESTRUN_BANK_BIN, "use", a_};
  const bool root = geteuid() == 0;
  if (root) {
    // The file is the other user's; the folder stays root's.
    ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(Config().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(a_.c_str(), 0644), 0);
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534",
                               "--regid=65534", "--clear-groups", "--"});
  } else {
    ASSERT_EQ(chmod(folder_.path().c_str(), 0555), 0);
  }
  ProcessResult refused = RunProcess(argv, Environment());
  if (!root) chmod(folder_.path().c_str(), 0755);
  EXPECT_EQ(refused.exitStatus, 1) << refused.out << refused.err;
  EXPECT_THAT(refused.err,
              HasSubstr("kestrun-bank: cannot write " + Config() +
                        ": its folder " + folder_.path() +
                        " is read-only for you (Permission denied), and the "
                        "file is replaced by a new one made in that folder; "
                        "make the folder writable for you (its owner is "));
  EXPECT_THAT(refused.err, Not(HasSubstr("run this command as its owner")));
  EXPECT_EQ(ReadWhole(Config()), config);
}

TEST_F(BankUseTest, FailureAfterTheChoiceLeavesAConsistentCardAndSaysSo) {
  const std::string slots = std::to_string(kFactoryMemMapAdd + kTableWords);
  struct Case {
    const char* name;
    std::vector<std::string> fault;
    const char* says;
    bool stillA;  // the card still holds A (else it is free of user banks)
  } cases[] = {
      {"the unload's first write",
       {"write-range", slots, "40", "--error", "1117"},
       "not loaded: the unload did not complete",
       true},
      {"the load's first write, after the unload's two",
       {"call", "WriteCardMemory", "--from", "3"},
       "not loaded: the load failed",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(
        CardWithBankA(Configuration(folder_.File("a.bnk"), "\n")));
    std::vector<std::string> set = {"set"};
    set.insert(set.end(), c.fault.begin(), c.fault.end());
    ASSERT_EQ(CardTool("fault", kCard, set).exitStatus, 0);

    ProcessResult used = Use({b_, "--now"});
    EXPECT_EQ(used.exitStatus, 1) << used.out << used.err;
    EXPECT_THAT(used.err, HasSubstr(c.says));
    EXPECT_THAT(used.err, HasSubstr("the configuration names " + b_ +
                                    ", so kestrun loads it at its next start"));
    EXPECT_EQ(ReadWhole(Config()), Configuration(b_, "\n"));
    ASSERT_EQ(CardTool("fault", kCard, {"clear"}).exitStatus, 0);
    Verify();
    if (c.stillA) Verify({"--bank", a_});
    EXPECT_EQ(ShowJson()["configuredBankOnCard"], "not loaded");
  }
}

// A load killed inside its table writes leaves the card mid-commit, with its
// commit journal. use --now opens the card as kestrun does: the old tables
// are written back from the journal first (its note says so), then the
// unload and the load run on a consistent card, which ends holding B.
TEST_F(BankUseTest, SwitchNowFirstWritesBackALoadKilledMidCommit) {
  ASSERT_NO_FATAL_FAILURE(
      CardWithBankA(Configuration(folder_.File("a.bnk"), "\n")));
  const json trace =
      json::parse(CardTool("trace", kCard, {"--json"}).out, nullptr, false);
  const long writes = std::count_if(trace.begin(), trace.end(), [](const json& c) {
    return c.value("call", "") == "WriteCardMemory";
  });
  ASSERT_GT(writes, 2);

  // kestrun again on a fresh card, killed at the commit's last table write.
  ASSERT_NO_FATAL_FAILURE(Init());
  ASSERT_EQ(CardTool("fault", kCard,
                     {"set", "call", "WriteCardMemory", "--from",
                      std::to_string(writes), "--hang"})
                .exitStatus,
            0);
  {
    LiveProcess kestrun({KESTRUN_BIN}, Environment());
    ASSERT_TRUE(kestrun.started());
    CardFileError error;
    std::unique_ptr<const CardImage> view =
        CardImage::OpenReadOnly(ImagePath(), &error);
    ASSERT_NE(view, nullptr);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!view->faults()[0].fired && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(view->faults()[0].fired) << kestrun.error();
    view.reset();
    kestrun.Signal(SIGKILL);
    EXPECT_EQ(kestrun.Wait().exitStatus, 128 + SIGKILL);
  }
  ASSERT_EQ(CardTool("fault", kCard, {"clear"}).exitStatus, 0);
  const std::string journal = devices_ + "/.journal/" + kCard;
  ASSERT_TRUE(std::filesystem::exists(journal));

  ProcessResult used = Use({b_, "--now"});
  EXPECT_EQ(used.exitStatus, 0) << used.out << used.err;
  EXPECT_THAT(used.err, HasSubstr("kestrun-bank: note: card " +
                                  std::string(kCard) +
                                  " was left mid-commit"));
  EXPECT_FALSE(std::filesystem::exists(journal));
  Verify({"--bank", b_});
  EXPECT_EQ(ReadWhole(Config()), Configuration(b_, "\n"));
}

TEST_F(BankUseTest, RomChoosesTheCardsOwnSoundsAndNowFreesTheCard) {
  ASSERT_NO_FATAL_FAILURE(CardWithBankA(Configuration(folder_.File("a.bnk"), "\n")));
  ProcessResult used = Use({"ROM", "--now"});
  ASSERT_EQ(used.exitStatus, 0) << used.err;
  EXPECT_EQ(ReadWhole(Config()), Configuration("ROM", "\n"));
  Verify();
  const json shown = ShowJson();
  EXPECT_EQ(shown["configuredBank"], "ROM");
  EXPECT_EQ(shown["configuredBankOnCard"], "loaded");
  for (const json& slot : shown["banks"]) EXPECT_EQ(slot["prioFirst"], 0);
  EXPECT_TRUE(shown["mpu"]["uart"]);
}

TEST_F(BankUseTest, ShowSaysWhetherTheCardHoldsTheConfiguredBank) {
  ASSERT_NO_FATAL_FAILURE(CardWithBankA(Configuration(folder_.File("a.bnk"), "\n")));
  struct Case {
    std::string configured;
    const char* onCard;
  } cases[] = {
      {a_, "loaded"},
      {b_, "not loaded"},
      {"ROM", "not loaded"},  // bank A is on the card
      {folder_.File("gone.bnk"), "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    WriteWhole(Config(), Configuration(c.configured, "\n"));
    const json shown = ShowJson();
    EXPECT_EQ(shown["configuredBank"], c.configured);
    EXPECT_EQ(shown["configuredBankOnCard"], c.onCard);
    ProcessResult text = RunProcess({KESTRUN_CARD_BIN, "show", kCard},
                                    Environment());
    EXPECT_THAT(text.out, HasSubstr("Configured bank   " + c.configured +
                                    "\n  On the card     " + c.onCard));
  }
  // Nothing configured: the JSON is the layout alone.
  WriteWhole(Config(), "REGEDIT4\n");
  EXPECT_FALSE(ShowJson().contains("configuredBank"));
}

TEST_F(BankUseTest, WithoutACardTheChoiceIsMadeWithANote) {
  // No driver key at all; then a card that is not there.
  a_ = Synth("a.bnk", {"--seed", "1"});
  // No configuration at all: a file with the one value is made.
  ProcessResult noFile = Use({a_});
  EXPECT_EQ(noFile.exitStatus, 0) << noFile.err;
  EXPECT_EQ(ReadWhole(Config()),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"" + a_ +
                "\"\n");
  WriteWhole(Config(), "REGEDIT4\n");
  ProcessResult noDriver = Use({a_});
  EXPECT_EQ(noDriver.exitStatus, 0) << noDriver.err;
  EXPECT_THAT(noDriver.err, HasSubstr("note: the card's driver is not installed"));
  EXPECT_EQ(ReadWhole(Config()),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"" +
                a_ + "\"\n");

  WriteWhole(Config(), Configuration("/old.bnk", "\n"));
  ProcessResult noCard = Use({a_});
  EXPECT_EQ(noCard.exitStatus, 0) << noCard.err;
  EXPECT_THAT(noCard.err, HasSubstr("note: card card cannot be reached"));
  EXPECT_EQ(ReadWhole(Config()), Configuration(a_, "\n"));
  // With --now the load needs the card: kestrun's failure status, and the
  // choice stays.
  ProcessResult now = Use({a_, "--now"});
  EXPECT_EQ(now.exitStatus, 1);
  EXPECT_THAT(now.err, HasSubstr("the configuration names " + a_));
}

}  // namespace
}  // namespace kestrun
