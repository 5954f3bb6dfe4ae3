// A bank file that changes while it is loaded: cut short, grown, replaced
// under its name, between two pieces of the upload or during the
// preparation. Each fails the load before the commit, with the card's
// tables untouched.
#include "bank/bank_file_watch.h"

#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "bank/bank_load_test_fixture.h"
#include "bank/download_user_bank.h"
#include "card/card_rig.h"
#include "platform/format_text.h"
#include "platform/recording_reporter.h"
#include "platform/temp_folder.h"

namespace kestrun {
namespace {

using fixtures::BankChunks;
using fixtures::BuildBank;
using fixtures::BuiltBank;
using fixtures::CountingBytes;
using fixtures::FactoryTable;
using fixtures::ImapBody;
using fixtures::LayOutCard;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::uint32_t kMemory = 0x200000;
constexpr CardAddress kMap = 0x40000;

// Device access that runs `change` once, just before the `at`th call of
// `code` (counting from 1) reaches the card.
class ChangingDevice final : public DeviceAccess {
 public:
  ChangingDevice(DeviceAccess& behind, DWORD code, int at,
                 std::function<void()> change)
      : behind_(behind), code_(code), at_(at), change_(std::move(change)) {}

  HANDLE CreateFileA(const char* path, DWORD access, DWORD share,
                     DWORD disposition, DWORD flags) override {
    return behind_.CreateFileA(path, access, share, disposition, flags);
  }
  bool DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize,
                       void* out, DWORD outSize, DWORD* returned) override {
    if (code == code_ && ++seen_ == at_) change_();
    return behind_.DeviceIoControl(device, code, in, inSize, out, outSize,
                                   returned);
  }
  bool FlushFileBuffers(HANDLE device) override {
    return behind_.FlushFileBuffers(device);
  }
  bool CloseHandle(HANDLE device) override {
    return behind_.CloseHandle(device);
  }
  DWORD GetLastError() const override { return behind_.GetLastError(); }

 private:
  DeviceAccess& behind_;
  DWORD code_;
  int at_;
  int seen_ = 0;
  std::function<void()> change_;
};

// A bank of 0x30000 sample words (48 pieces) and one parameter page.
BankChunks Bank() {
  BankChunks chunks;
  chunks.imap = ImapBody({{0, 0, 0, 0x10}}, {});
  chunks.samp = CountingBytes(0x60000, 7);
  chunks.para = CountingBytes(0x400, 0x40);
  return chunks;
}

void WriteFile(const std::string& path, const fixtures::Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
}

TEST(BankFileWatchTest, ABankChangedDuringTheLoadFailsWithTheTablesUntouched) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.File("bank.bnk");
  const BuiltBank bank = BuildBank(Bank());
  const auto bytes = bank.builder.bytes();

  struct Case {
    const char* name;
    DWORD code;  // the change comes before this call ...
    int at;      // ... the at-th of its kind
    std::function<void()> change;
    std::string message;  // what the first message holds
    std::string note;     // what a note holds, "" for none
  };
  const off_t cut = static_cast<off_t>(bank.sampleData + 0x10000);
  const Case cases[] = {
      {"cut short between two sample pieces", kIoctlWriteCardMemory, 4,
       [&] { ASSERT_EQ(::truncate(path.c_str(), cut), 0); },
       "Error in reading the bank file \"" + path + "\" at offset 0x" +
           FormatText("%x", bank.sampleData + 0x10000) +
           ": 8192 bytes expected, 0 read; the file has been cut short since "
           "the load began",
       ""},
      {"grown during the upload", kIoctlWriteCardMemory, 4,
       [&] {
         std::FILE* file = std::fopen(path.c_str(), "ab");
         ASSERT_NE(file, nullptr);
         std::fputs("more", file);
         std::fclose(file);
       },
       "The bank file \"" + path + "\" changed during the load: it is " +
           std::to_string(bytes.size() + 4) + " bytes, longer than the " +
           std::to_string(bytes.size()) + " it had when the load began",
       ""},
      {"replaced under its name", kIoctlWriteCardMemory, 4,
       [&] {
         const std::string other = folder.File("new.bnk");
         WriteFile(other, bytes);
         ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
       },
       "The bank file \"" + path + "\" changed during the load: it was "
           "removed or replaced under its name",
       ""},
      // Cut inside the samples before the planning reads them: the
      // planning fails in its own words, and the note gives the cause.
      {"cut short during the preparation", kIoctlReadCardMemory, 1,
       [&] { ASSERT_EQ(::truncate(path.c_str(), cut), 0); }, "",
       "the bank file \"" + path + "\" changed during the load: it is " +
           std::to_string(cut) + " bytes, shorter than the " +
           std::to_string(bytes.size()) + " it had when the load began"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, bytes);
    CardRig rig(kMemory);
    LayOutCard(rig.card, kMap, FactoryTable(kMemory, kMap));
    RecordingErrorReporter errors;
    CardConnection card = rig.Connect(&errors);
    ChangingDevice changing(rig.device, c.code, c.at, c.change);
    card.devices = &changing;
    const std::vector<std::uint16_t> control = rig.card.Peek(kMap, 232);

    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const BankLoadResult result =
        DownloadUserBank(file, nullptr, card, errors);
    std::fclose(file);

    EXPECT_EQ(result, BankLoadResult::kFailed);
    ASSERT_FALSE(errors.messages.empty());
    if (!c.message.empty()) {
      EXPECT_THAT(errors.messages[0], HasSubstr(c.message));
      EXPECT_EQ(errors.messages.size(), 1u)
          << ::testing::PrintToString(errors.messages);
    }
    if (c.note.empty()) {
      EXPECT_THAT(errors.notes, IsEmpty());
    } else {
      EXPECT_THAT(errors.notes, ::testing::Contains(HasSubstr(c.note)));
    }
    // Nothing was registered: the control area is word for word as it was,
    // and the synthesizer was never told of a move.
    EXPECT_EQ(rig.card.Peek(kMap, 232), control);
    EXPECT_EQ(rig.card.memMapAdd(), kMap);
    EXPECT_TRUE(rig.device.PortWrites().empty());
  }
}

// The same bank, left alone, loads: the watch finds nothing to say.
TEST(BankFileWatchTest, AnUnchangedBankLoads) {
  TempFolder folder;
  const std::string path = folder.File("bank.bnk");
  const BuiltBank bank = BuildBank(Bank());
  WriteFile(path, bank.builder.bytes());
  CardRig rig(kMemory);
  LayOutCard(rig.card, kMap, FactoryTable(kMemory, kMap));
  RecordingErrorReporter errors;
  CardConnection card = rig.Connect(&errors);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(DownloadUserBank(file, nullptr, card, errors),
            BankLoadResult::kLoaded)
      << ::testing::PrintToString(errors.messages);
  std::fclose(file);
  EXPECT_THAT(errors.messages, IsEmpty());
  EXPECT_THAT(errors.notes, IsEmpty());
}

}  // namespace
}  // namespace kestrun
