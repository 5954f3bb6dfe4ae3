/*
 * Runs the download sequence against an emulated card and checks what reached the driver, which
 * messages were reported and whether the device was closed. A configuration text is parsed into a
 * registry store, and the sequence runs on it with a recording device and either a stub loader or
 * the program's own. The recorded driver calls are turned into short readable steps and compared
 * in order. The stubs leave what they saw in globals that the fixture resets before each test.
 * Tests that loop over cases build a new rig and reporter for each case, so nothing carries over
 * between rows.
 */
#include "app/download_sequence.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bank/download_user_bank.h"
#include "card/card_rig.h"
#include "card/mpu_port.h"
#include "platform/file.h"
#include "platform/recording_reporter.h"
#include "platform/registry_store.h"
#include "platform/registry_test_text.h"

namespace kestrun {
namespace {

using fixtures::Configuration;
using fixtures::kDevicesKey;
using fixtures::kZorvexKey;
using fixtures::RegString;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr char kDevice0Key[] =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters\\Device0]\n";

// The card configured as K in these tests.
constexpr char kCardK[] = "K";

// One driver call, readable, with the status polls left out.
std::vector<std::string> CardExchange(const std::vector<DriverCall>& calls) {
  std::vector<std::string> exchange;
  char text[32];
  for (const DriverCall& call : calls) {
    switch (call.code) {
      case kIoctlSetDriverMode:
        exchange.push_back("mode " + std::to_string(call.mode));
        break;
      case kIoctlWritePortByte:
        // A write that the driver refused stays in the list with a suffix, as in "command 3F
        // failed", so a test can show where the exchange broke.
        std::snprintf(text, sizeof text, "%s %02X%s",
                      call.port == kMpuCommand ? "command" : "data", call.value,
                      call.ok ? "" : " failed");
        exchange.push_back(text);
        break;
      case kIoctlReadPortByte:
        // Reads of the command port are the status polls. Leaving them out keeps the expected
        // lists independent of how often the status is asked for.
        if (call.port == kMpuData) exchange.push_back("receive");
        break;
      default:
        // An unexpected call code still becomes a step, so it makes the exact comparisons fail
        // instead of passing unnoticed.
        exchange.push_back("call " + std::to_string(call.code));
    }
  }
  return exchange;
}

// What a whole download without bank file sends, in order. The final reset
// empties the card's answer queue (the UART command's answer that nobody
// read goes with it), so the receive after it finds nothing to read.
std::vector<std::string> RomExchange() {
  // The list has 40 steps: 4 before the sweep, 2 for each of the 16 channels and 4 after it. The
  // card failure test edits entries by position, so a change here must be carried over there.
  std::vector<std::string> exchange = {"mode 0", "command FF", "command 3F",
                                       "receive"};
  char text[16];
  for (int channel = 0; channel < 16; ++channel) {
    // Channel 0 gives "data C0" and channel 15 "data CF"; the 00 that follows selects program 0.
    std::snprintf(text, sizeof text, "data %02X", 0xC0 + channel);
    exchange.push_back(text);
    exchange.push_back("data 00");
  }
  for (const char* step : {"command FF", "command 3F", "receive", "mode 1"}) {
    exchange.push_back(step);
  }
  return exchange;
}

// Keeps each progress call as text, so a test can tell that the sequence itself makes none when no
// bank file is loaded.
class RecordingProgress : public ProgressControl {
 public:
  void SetRange(int lower, int upper) override {
    calls.push_back("range " + std::to_string(lower) + " " +
                    std::to_string(upper));
  }
  int SetPos(int position) override {
    calls.push_back("pos " + std::to_string(position));
    return 0;
  }
  std::vector<std::string> calls;
};

// Folds the outcome into success or not: a reported failure and a bank found on the card both give
// false.
bool Downloaded(DownloadOutcome outcome) {
  return outcome == DownloadOutcome::kDownloaded;
}

// What the stub bank loaders saw.
struct LoaderCall {
  int calls = 0;
  // Starts at a value that no successful ftell returns, so a 0 shows that the loader ran and
  // looked.
  long position = -1;
  std::string firstBytes;
  ProgressControl* progress = nullptr;
  // How many driver calls had been recorded when the loader ran, polls included. It indexes the
  // raw call list, not the readable steps.
  std::size_t driverCallsBefore = 0;
};
// BankLoader is a plain function pointer and cannot carry state, so the stubs write here.
LoaderCall g_loader;
// Points at the fixture's device from SetUp to TearDown. LoaderThatSucceeds dereferences it, so it
// counts the calls of rig_ and not those of a rig that a test builds for itself.
RecordingDevice* g_device = nullptr;

BankLoadResult LoaderThatSucceeds(std::FILE* file, ProgressControl* progress,
                                  CardConnection&, ErrorReporter&,
                                  const JournalTarget*) {
  ++g_loader.calls;
  // Must come before the read below, which moves the position.
  g_loader.position = std::ftell(file);
  char bytes[5] = {};
  // The count from fread sets the length, so a file of fewer than 4 bytes gives a shorter string.
  g_loader.firstBytes.assign(bytes, std::fread(bytes, 1, 4, file));
  g_loader.progress = progress;
  g_loader.driverCallsBefore = g_device->calls.size();
  return BankLoadResult::kLoaded;
}

// Reports its own message because the sequence adds none for a failed load; the test that expects
// exactly this one message relies on both.
BankLoadResult LoaderThatFails(std::FILE*, ProgressControl*, CardConnection&,
                               ErrorReporter& errors, const JournalTarget*) {
  ++g_loader.calls;
  errors.ReportError("the bank load failed");
  return BankLoadResult::kFailed;
}

// Passed wherever the sequence must end without loading a file. A call marks the test as failed
// even when the outcome is the expected one.
BankLoadResult LoaderNeverCalled(std::FILE*, ProgressControl*, CardConnection&,
                                 ErrorReporter&, const JournalTarget*) {
  ADD_FAILURE() << "no bank file is loaded here";
  return BankLoadResult::kFailed;
}

// Holds a card named K, a reporter and a temporary folder for one test. A configuration given to
// Run must name K, or the device does not open.
class DownloadSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_loader = LoaderCall();
    g_device = &rig_.device;
    ASSERT_EQ(MakeTemporaryFolder("kestrun-sequence-", &folder_), 0);
  }
  void TearDown() override {
    g_device = nullptr;
    std::filesystem::remove_all(folder_);
  }

  bool Run(const std::string& configuration,
           BankLoader loader = LoaderNeverCalled) {
    RegistryFault fault;
    store_ = RegistryStore::Parse(configuration, &fault);
    // The text must parse without a fault, so that a mistake in a test's configuration is not
    // taken for a failure of the sequence.
    EXPECT_EQ(fault.text, "") << "line " << fault.line;
    return Downloaded(
        RunDownloadSequence(store_, rig_.device, errors_, &progress_, loader));
  }

  std::string MakeFile(const std::string& name, const std::string& bytes) {
    std::string path = folder_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // the sequence opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  CardRig rig_{EmulatedCard::kDefaultMemoryWords, kCardK};
  RecordingErrorReporter errors_;
  RecordingProgress progress_;
  RegistryStore store_;
  std::string folder_;
};

TEST_F(DownloadSequenceTest, RomResetsSweepsAndResetsTheCardWithoutAnyFile) {
  CardRig rig;  // the card Korel40-0
  RegistryStore store =
      RegistryStore::Parse(Configuration("Korel40-0", "ROM"), nullptr);
  EXPECT_TRUE(Downloaded(RunDownloadSequence(store, rig.device, errors_,
                                             &progress_, LoaderNeverCalled)));
  EXPECT_THAT(errors_.messages, IsEmpty());
  ASSERT_EQ(rig.device.opens.size(), 1u);
  EXPECT_EQ(rig.device.opens[0].path, "\\\\.\\Korel40-0");
  EXPECT_EQ(rig.device.opens[0].desiredAccess, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(rig.device.opens[0].shareMode, FILE_SHARE_WRITE);
  EXPECT_EQ(rig.device.opens[0].creationDisposition, OPEN_EXISTING);
  EXPECT_EQ(rig.device.opens[0].flagsAndAttributes, 0u);
  EXPECT_THAT(CardExchange(rig.device.calls), ElementsAreArray(RomExchange()));
  EXPECT_EQ(rig.device.closes, 1u);
  // No driver call may follow the close: the count taken at the close must equal the final one.
  EXPECT_EQ(rig.device.callsBeforeClose, rig.device.calls.size());
  EXPECT_THAT(progress_.calls, IsEmpty());
  EXPECT_TRUE(rig.card.uartMode());
  EXPECT_EQ(rig.card.driverMode(), 1u);
}

// Only the two exact spellings skip the file. Any other text is opened as a path, and that open
// comes before the first reset byte, so a missing file leaves just the two mode calls in the
// exchange.
TEST_F(DownloadSequenceTest, OnlyRomAndRomInLowerCaseMeanNoFile) {
  struct Case {
    const char* sound;
    bool noFile;
  };
  const Case cases[] = {{"ROM", true},   {"rom", true},   {"Rom", false},
                        {"ROM ", false}, {" ROM", false}, {"rOM", false}};
  for (const Case& c : cases) {
    CardRig rig(EmulatedCard::kDefaultMemoryWords, kCardK);
    RecordingDevice& device = rig.device;
    RecordingErrorReporter errors;
    RegistryStore store =
        RegistryStore::Parse(Configuration("K", c.sound), nullptr);
    bool ok = Downloaded(
        RunDownloadSequence(store, device, errors, nullptr, LoaderNeverCalled));
    EXPECT_EQ(ok, c.noFile) << "'" << c.sound << "'";
    if (c.noFile) {
      EXPECT_THAT(errors.messages, IsEmpty()) << c.sound;
    } else {
      // Taken as a file name, which does not exist here.
      EXPECT_THAT(errors.messages,
                  ElementsAre(std::string("Error file ") + c.sound +
                              "  :  No such file or directory\n"));
      EXPECT_THAT(CardExchange(device.calls), ElementsAre("mode 0", "mode 1"));
      EXPECT_EQ(device.closes, 1u);
    }
  }
}

// One row per way the configuration or the device can fail before the card
// is reached: the message, and whether the device was opened at all. The
// configurations name card K; the only card here is Korel40-0.
TEST_F(DownloadSequenceTest, ConfigurationAndDeviceFailuresEndWithOneMessage) {
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  struct Case {
    const char* name;
    std::string configuration;
    const char* message;
    bool opened;
  };
  // The rows follow the order in which the sequence checks things. In "Sound too long", 259
  // characters and their NUL need 260 bytes, one more than the buffer holds, so the value counts
  // as unreadable.
  const Case cases[] = {
      {"no driver key", header + kZorvexKey + "\"Sound\"=\"ROM\"\n",
       "Error in reading Registry\nThe Zorvex Driver may not be completely "
       "installed\n",
       false},
      {"no Zorvex key", header + kDevicesKey + "\"K\"=\"\"\n",
       "Error in reading Registry\nCan't open "
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex key",
       false},
      {"no Sound value",
       header + kDevicesKey + "\"K\"=\"\"\n" + kZorvexKey +
           "\"Other\"=\"ROM\"\n",
       "Error in reading Registry\nCan't read "
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex\\Sound value",
       false},
      {"Sound too long", Configuration("K", std::string(259, 'a')),
       "Error in reading Registry\nCan't read "
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex\\Sound value",
       false},
      {"device does not open", Configuration("K", "ROM"),
       "Unable to open the device\n", true},
  };
  for (const Case& c : cases) {
    CardRig rig;
    RecordingDevice& device = rig.device;
    RecordingErrorReporter errors;
    RegistryFault fault;
    RegistryStore store = RegistryStore::Parse(c.configuration, &fault);
    ASSERT_EQ(fault.text, "") << c.name;
    EXPECT_FALSE(Downloaded(
        RunDownloadSequence(store, device, errors, nullptr, LoaderNeverCalled)))
        << c.name;
    EXPECT_THAT(errors.messages, ElementsAre(c.message)) << c.name;
    EXPECT_EQ(device.opens.size(), c.opened ? 1u : 0u) << c.name;
    EXPECT_THAT(device.calls, IsEmpty()) << c.name;  // no mode call either
    // A failed open leaves nothing to close, so this is 0 even in the row where the device was
    // tried.
    EXPECT_EQ(device.closes, 0u) << c.name;
  }
}

// The rig has none of the configured names, so each open fails and only the path that was tried
// matters. A name that is missing or does not fit becomes empty, and the sequence still tries the
// bare prefix instead of stopping.
TEST_F(DownloadSequenceTest,
       TheDeviceNameIsTheFirstValueOfDevicesAndFitsIn258Characters) {
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  const std::string zorvex = std::string(kZorvexKey) + "\"Sound\"=\"ROM\"\n";
  struct Case {
    const char* name;
    std::string configuration;
    std::string path;
  };
  const std::string longest(258, 'n');
  // 258 characters and a NUL fill the buffer of 259 exactly. With one character more the name is
  // dropped whole, not cut.
  const Case cases[] = {
      {"first of two",
       header + kDevicesKey +
           "\"second-is-not\"=\"\"\n"
           "\"also-not\"=dword:00000001\n" +
           zorvex,
       "\\\\.\\second-is-not"},
      {"258 characters", Configuration(longest, "ROM"), "\\\\.\\" + longest},
      {"259 characters: empty", Configuration(longest + "x", "ROM"), "\\\\.\\"},
      {"no Devices key", header + kDevice0Key + zorvex, "\\\\.\\"},
      {"Devices without value", header + kDevicesKey + zorvex, "\\\\.\\"},
      {"key names in other case",
       header +
           "[HKEY_LOCAL_MACHINE\\system\\currentcontrolset\\services\\KOREL40\\"
           "parameters\\device0\\DEVICES]\n\"Card\"=\"\"\n"
           "[HKEY_LOCAL_MACHINE\\software\\zorvex]\n\"sound\"=\"ROM\"\n",
       "\\\\.\\Card"},
  };
  for (const Case& c : cases) {
    CardRig rig;
    RecordingDevice& device = rig.device;
    RecordingErrorReporter errors;
    RegistryStore store = RegistryStore::Parse(c.configuration, nullptr);
    RunDownloadSequence(store, device, errors, nullptr, LoaderNeverCalled);
    ASSERT_EQ(device.opens.size(), 1u) << c.name;
    EXPECT_EQ(device.opens[0].path, c.path) << c.name;
  }
}

TEST_F(DownloadSequenceTest, TheBankPathIsTheSoundDataUpToItsFirstNul) {
  std::string path = MakeFile("bank.bnk", "IMAP");
  // hex(1) data: the path, a NUL and bytes after it that are not part of it.
  std::string hex;
  char byte[4];
  // The NUL is added as a string of length 1, because a NUL inside a literal would end the text
  // there and lose the bytes after it.
  for (char c : path + std::string(1, '\0') + "junk") {
    // The cast keeps each byte to two digits: where char is signed, E9 would otherwise print as
    // ffffffe9 and be cut to fit. The buffer takes two digits, the comma and the NUL.
    std::snprintf(byte, sizeof byte, "%02x,", static_cast<unsigned char>(c));
    hex += byte;
  }
  hex.pop_back();
  std::string configuration =
      std::string("Windows Registry Editor Version 5.00\n\n") + kDevicesKey +
      "\"K\"=\"\"\n" + kZorvexKey + "\"Sound\"=hex(1):" + hex + "\n";
  // Succeeds only if the path ends at the NUL; with the bytes after it, it would name a file that
  // does not exist.
  EXPECT_TRUE(Run(configuration, LoaderThatSucceeds));
  EXPECT_EQ(g_loader.calls, 1);
  EXPECT_EQ(g_loader.firstBytes, "IMAP");
}

TEST_F(DownloadSequenceTest,
       ABankFileIsLoadedAfterTheFirstUartCommandAndBeforeTheSweep) {
  std::string path = MakeFile("bank.bnk", "IMAP....");
  EXPECT_TRUE(Run(Configuration("K", path), LoaderThatSucceeds));
  EXPECT_THAT(errors_.messages, IsEmpty());
  EXPECT_EQ(g_loader.calls, 1);
  // The sequence examines the file for bank chunks before the load, so this checks that the loader
  // still gets it at its start.
  EXPECT_EQ(g_loader.position, 0);
  EXPECT_EQ(g_loader.firstBytes, "IMAP");
  EXPECT_EQ(g_loader.progress, &progress_);
  // The exchange is the same as for ROM, the load between the first receive
  // and the sweep.
  EXPECT_THAT(CardExchange(rig_.device.calls), ElementsAreArray(RomExchange()));
  // Cuts the raw list first and filters it afterwards, because driverCallsBefore counts the polls
  // too.
  const std::vector<DriverCall> head(
      rig_.device.calls.begin(),
      rig_.device.calls.begin() +
          static_cast<std::ptrdiff_t>(g_loader.driverCallsBefore));
  EXPECT_THAT(CardExchange(head),
              ElementsAre("mode 0", "command FF", "command 3F", "receive"));
}

// DownloadSoundBank returns as soon as the loader fails, so neither the sweep nor the final reset
// is sent. The last step comes from DownloadInDriverMode, which sets mode 1 after every outcome.
TEST_F(DownloadSequenceTest,
       AFailedBankLoadSkipsTheSweepButRestoresModeAndCloses) {
  std::string path = MakeFile("bank.bnk", "IMAP");
  EXPECT_FALSE(Run(Configuration("K", path), LoaderThatFails));
  EXPECT_THAT(errors_.messages, ElementsAre("the bank load failed"));
  EXPECT_THAT(CardExchange(rig_.device.calls),
              ElementsAre("mode 0", "command FF", "command 3F", "receive",
                          "mode 1"));
  EXPECT_EQ(rig_.device.closes, 1u);
}

// Runs the program's own loader in place of a stub. An empty file opens normally, so the card has
// been reset before the load fails. The number of messages is checked, not their wording.
TEST_F(DownloadSequenceTest,
       TheProgramsBankLoaderFailsAnEmptyFileWithOneMessage) {
  std::string path = MakeFile("empty.bnk", "");
  EXPECT_FALSE(Run(Configuration("K", path), &DownloadUserBank));
  EXPECT_EQ(errors_.messages.size(), 1u);
  EXPECT_EQ(CardExchange(rig_.device.calls).back(), "mode 1");
  // C0 on the data port is the first byte of the sweep, so its absence shows that no sweep began.
  for (const std::string& step : CardExchange(rig_.device.calls)) {
    EXPECT_NE(step, "data C0") << "no sweep after a failed load";
  }
  EXPECT_EQ(rig_.device.closes, 1u);
}

TEST_F(DownloadSequenceTest,
       AFileThatCannotBeOpenedIsNamedInFullWithTheSystemsReason) {
  // Fills the path up to 258 characters, the longest that fits the buffer with its NUL: a folder
  // path of 40 characters gets a slash and 217 letters.
  std::string longPath = folder_ + "/" +
                         std::string(258 - folder_.size() - 1, 'p');
  ASSERT_EQ(longPath.size(), 258u);
  struct Case {
    std::string path;
    std::string message;
  };
  // The path with percent signs must come out unchanged, which holds only while it is passed as an
  // argument and not as the format. The folder is let through by the check made before the device
  // is opened and refused where the bank is opened, so its exchange matches the other rows.
  const Case cases[] = {
      {longPath, "Error file " + longPath + "  :  No such file or directory\n"},
      {folder_, "Error file " + folder_ + "  :  Is a directory\n"},
      {"/no/such/100%s%d%n",
       "Error file /no/such/100%s%d%n  :  No such file or directory\n"},
      {"", "Error file   :  No such file or directory\n"},
  };
  for (const Case& c : cases) {
    CardRig rig(EmulatedCard::kDefaultMemoryWords, kCardK);
    RecordingDevice& device = rig.device;
    RecordingErrorReporter errors;
    RegistryStore store =
        RegistryStore::Parse(Configuration("K", c.path), nullptr);
    EXPECT_FALSE(Downloaded(RunDownloadSequence(store, device, errors, nullptr,
                                                LoaderNeverCalled)));
    EXPECT_THAT(errors.messages, ElementsAre(c.message));
    EXPECT_THAT(CardExchange(device.calls), ElementsAre("mode 0", "mode 1"));
    EXPECT_EQ(device.closes, 1u);
  }
}

// Failures at the card: where each one shows, and that the mode is restored
// and the device closed whatever happened.
TEST_F(DownloadSequenceTest,
       CardFailuresAreReportedAndTheDeviceIsStillReleased) {
  struct Case {
    const char* name;
    DWORD code;              // the call to fail (0: none)
    std::uint32_t fromCall;  // its n-th call
    FaultRepeat repeat;
    bool holdBusy;  // status bit 6 held set for ever
    DWORD closeError;
    bool ok;
    std::vector<std::string> messages;
    std::vector<std::string> exchange;  // empty: the whole ROM exchange
  };
  const std::vector<std::string> firstUartOnly = {
      "mode 0", "command FF", "command 3F failed", "mode 1"};
  std::vector<std::string> finalUartFails = RomExchange();
  // The list ends in "command 3F", "receive", "mode 1". With 40 entries, size minus 3 is index 37,
  // the UART command, and the erase below removes the receive at index 38.
  finalUartFails[finalUartFails.size() - 3] = "command 3F failed";
  finalUartFails.erase(finalUartFails.end() - 2);  // no receive after it
  std::vector<std::string> firstResetFails = RomExchange();
  // Index 0 is the mode call, so index 1 is the first reset. The sequence does not look at that
  // reset's result, and the rest of the exchange follows unchanged.
  firstResetFails[1] = "command FF failed";
  // A card that stays busy gets no port write at all, so only the mode calls remain. The first
  // reset fails silently and the UART command gives the one message.
  std::vector<std::string> busy = {"mode 0", "mode 1"};
  // Port writes are counted over the whole run: 1 is the reset, 2 the first UART command, 3 to 34
  // the sweep, 35 the second reset and 36 the final UART command. Failed mode calls show only as
  // messages, one for mode 0 and one for mode 1, since the readable steps mark failures of writes
  // alone.
  const Case cases[] = {
      {"first UART command fails",
       kIoctlWritePortByte,
       2,
       FaultRepeat::kOnce,
       false,
       0,
       false,
       {"Ioctl failed with code 31\n", "Unable to switch in UART mode"},
       firstUartOnly},
      {"the card never takes a byte",
       0,
       0,
       FaultRepeat::kOnce,
       true,
       0,
       false,
       {"Unable to switch in UART mode"},
       busy},
      {"final UART command fails",
       kIoctlWritePortByte,
       36,
       FaultRepeat::kOnce,
       false,
       0,
       false,
       {"Ioctl failed with code 31\n", "Unable to switch in UART mode"},
       finalUartFails},
      {"first reset fails: as if it had been sent",
       kIoctlWritePortByte,
       1,
       FaultRepeat::kOnce,
       false,
       0,
       true,
       {"Ioctl failed with code 31\n"},
       firstResetFails},
      {"mode calls fail: the sequence goes on",
       kIoctlSetDriverMode,
       1,
       FaultRepeat::kAlways,
       false,
       0,
       true,
       {"Ioctl failed with code 31\n", "Ioctl failed with code 31\n"},
       {}},
      {"close fails",
       0,
       0,
       FaultRepeat::kOnce,
       false,
       ERROR_INVALID_HANDLE,
       false,
       {"Failed to close device\n"},
       {}},
  };
  for (const Case& c : cases) {
    CardRig rig(EmulatedCard::kDefaultMemoryWords, kCardK);
    RecordingDevice& device = rig.device;
    // The 31 is the error code that the failing call leaves; it comes back in "Ioctl failed with
    // code 31".
    if (c.code != 0) rig.card.FailCall(c.code, c.fromCall, c.repeat, 31);
    if (c.holdBusy) rig.card.HoldCannotWrite();
    // No card fails a close: that one is scripted.
    if (c.closeError != 0) rig.script.FailNextClose(c.closeError);
    RecordingErrorReporter errors;
    RegistryStore store =
        RegistryStore::Parse(Configuration("K", "ROM"), nullptr);
    EXPECT_EQ(Downloaded(RunDownloadSequence(store, device, errors, nullptr,
                                             LoaderNeverCalled)),
              c.ok)
        << c.name;
    EXPECT_THAT(errors.messages, ElementsAreArray(c.messages)) << c.name;
    EXPECT_THAT(CardExchange(device.calls),
                ElementsAreArray(c.exchange.empty() ? RomExchange()
                                                    : c.exchange))
        << c.name;
    // The scripted close that fails is not counted, so 0 is expected there although the sequence
    // did try. That failure also turns a complete download into a failed one.
    EXPECT_EQ(device.closes, c.closeError == 0 ? 1u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace kestrun
