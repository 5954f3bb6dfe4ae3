#include "emulator/card_driver.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/card_files.h"
#include "emulator/card_image_format.h"
#include "emulator/card_layout.h"
#include "emulator/little_endian.h"
#include "platform/control_codes.h"
#include "platform/temp_folder.h"

namespace kestrun {
namespace {

constexpr std::uint32_t kCardWords = 0x1000;

// The input buffer of ReadCardMemory / WriteCardMemory.
std::array<unsigned char, kMemoryInputSize> MemoryInput(std::uint32_t page,
                                                        std::uint32_t offset,
                                                        std::uint32_t count,
                                                        void* host) {
  std::array<unsigned char, kMemoryInputSize> in{};
  PutLe32(in.data(), page);
  PutLe32(in.data() + 4, offset);
  PutLe32(in.data() + 8, count);
  PutLeN(in.data() + 12, kHostAddressSize,
         static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(host)));
  return in;
}

// Lowers the largest file size this process may write to `bytes`, so that a
// write reaching past it is cut short and then refused with EFBIG, as a full
// disk cuts a write short. SIGXFSZ is ignored meanwhile; both come back at
// the end of the scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0 && bytes <= saved_.rlim_max;
    if (!ok_) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &savedAction_);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  struct rlimit saved_ {};
  struct sigaction savedAction_ {};
};

class CardDriverFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    path_ = folder_.File("card");
    CardLayout layout;
    layout.memorySize = kCardWords;
    layout.memMapAdd = 0x800;
    layout.table = {
        {0, kCardWords}, {1, 0}, {3, 0x800}, {1, 0x8E8}, {0xFFFF, kCardWords}};
    CardFileError error;
    ASSERT_TRUE(CreateCard(path_, layout, false, &error)) << error.reason;
    card_ = CardImage::OpenExclusive(path_, &error);
    ASSERT_NE(card_, nullptr) << error.reason;
  }

  DriverReply Transfer(std::uint32_t code, std::uint32_t address,
                       std::uint32_t count, void* host) {
    auto in = MemoryInput(address >> 16, address & 0xFFFF, count, host);
    CardDriver driver(*card_);
    return driver.Call(code, in.data(), kMemoryInputSize, nullptr, 0);
  }

  TempFolder folder_;
  std::string path_;
  std::unique_ptr<CardImage> card_;
};

// A write that the image file cuts short and then refuses is a failed call
// with ERROR_GEN_FAILURE, recorded as failed, not a crash and not success;
// the card goes on taking writes that the file accepts.
TEST_F(CardDriverFileTest, WriteTheImageRefusesFailsTheCall) {
  std::array<std::uint16_t, 16> words{};
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::uint16_t>(0x5100 + i);
  const std::uint32_t at = 0x100;
  DriverReply refused;
  {
    // Room for the first 3 words of the 16.
    FileSizeLimit limit(image_format::kMemoryAt + 2 * at + 6);
    ASSERT_TRUE(limit.ok());
    refused = Transfer(kIoctlWriteCardMemory, at, words.size(), words.data());
  }
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, 31u);  // ERROR_GEN_FAILURE
  ASSERT_EQ(card_->traceCount(), 1u);
  EXPECT_FALSE(card_->trace()[0].ok);
  EXPECT_EQ(card_->trace()[0].error, 31u);
  // The resumed short write put down what the file took.
  EXPECT_EQ(card_->Word(at + 2), 0x5102);
  EXPECT_EQ(card_->Word(at + 3), 0);

  DriverReply accepted =
      Transfer(kIoctlWriteCardMemory, at, words.size(), words.data());
  EXPECT_TRUE(accepted.ok);
  EXPECT_EQ(card_->Word(at + 15), 0x510F);
}

// A read from an image cut short under the open card fails the call and
// leaves the caller's words zero rather than half old data.
TEST_F(CardDriverFileTest, ReadPastTheImageEndFailsTheCall) {
  ASSERT_EQ(::truncate(path_.c_str(),
                       static_cast<off_t>(image_format::kMemoryAt + 2 * 0x108)),
            0);
  std::array<std::uint16_t, 16> words;
  words.fill(0xAAAA);
  DriverReply reply =
      Transfer(kIoctlReadCardMemory, 0x100, words.size(), words.data());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, 31u);
  for (std::uint16_t w : words) EXPECT_EQ(w, 0);

  words.fill(0xAAAA);
  reply = Transfer(kIoctlReadCardMemory, 0x100, 8, words.data());
  EXPECT_TRUE(reply.ok) << "the words still in the file read as before";
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[8], 0xAAAA);
}

// Small reads come from the image's mapping, which reads as zeros past the
// end of a file cut short: words that the file still holds (not zero) must
// not make a read that runs past the end succeed, whichever word the cut
// falls after.
TEST_F(CardDriverFileTest, SmallReadOverACutImageEndFailsWhateverTheWords) {
  std::array<std::uint16_t, 16> words;
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::uint16_t>(0x6101 + i);
  ASSERT_TRUE(
      Transfer(kIoctlWriteCardMemory, 0x100, words.size(), words.data()).ok);
  for (std::uint32_t keptBytes : {31u, 30u, 17u, 2u}) {
    SCOPED_TRACE(keptBytes);
    ASSERT_EQ(::truncate(path_.c_str(),
                         static_cast<off_t>(image_format::kMemoryAt +
                                            2 * 0x100 + keptBytes)),
              0);
    std::array<std::uint16_t, 16> back;
    back.fill(0xAAAA);
    DriverReply reply =
        Transfer(kIoctlReadCardMemory, 0x100, back.size(), back.data());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, 31u);
    for (std::uint16_t w : back) EXPECT_EQ(w, 0);
  }
  // The words the file still holds read as they were written.
  std::array<std::uint16_t, 1> first{};
  ASSERT_TRUE(Transfer(kIoctlReadCardMemory, 0x100, 1, first.data()).ok);
  EXPECT_EQ(first[0], 0x6101);
}


// What an image cut short, grown or replaced under the open card does to
// every kind of call: each call fails or succeeds as it would through the
// file alone, and none of them ends the process with SIGBUS, even when the
// cut takes away the pages of the header, the trace and the MPU state that
// the card uses through its mapping.
TEST_F(CardDriverFileTest, CutGrownOrReplacedImagesFailCallsNeverTheProcess) {
  std::array<std::uint16_t, 16> words{};
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::uint16_t>(0x7100 + i);
  ASSERT_TRUE(
      Transfer(kIoctlWriteCardMemory, 0x100, words.size(), words.data()).ok);
  const off_t whole = static_cast<off_t>(image_format::kMemoryAt +
                                         2 * std::uint64_t{kCardWords});

  // Every call the loader makes, with whether it succeeds on `image`.
  struct Outcome {
    bool mode, status, memMap, sizeRead, read, write;
  };
  auto calls = [&] {
    CardDriver driver(*card_);
    Outcome o{};
    unsigned char mode[4] = {1, 0, 0, 0};
    o.mode = driver.Call(kIoctlSetDriverMode, mode, 4, nullptr, 0).ok;
    unsigned char port[4] = {1, 0, 0, 0};
    unsigned char status = 0;
    o.status = driver.Call(kIoctlReadPortByte, port, 4, &status, 1).ok;
    std::uint32_t memMap = 0;
    std::array<unsigned char, kMemMapInputSize> at{};
    PutLeN(at.data(), kHostAddressSize,
           static_cast<std::uint64_t>(
               reinterpret_cast<std::uintptr_t>(&memMap)));
    o.memMap = driver.Call(kIoctlGetMemMapAddress, at.data(), at.size(),
                           nullptr, 0).ok;
    std::uint16_t size[2] = {0xAAAA, 0xAAAA};
    o.sizeRead = Transfer(kIoctlReadCardMemory, 0x801, 2, size).ok;
    std::array<std::uint16_t, 16> back{};
    o.read = Transfer(kIoctlReadCardMemory, 0x100, back.size(), back.data()).ok;
    if (o.read) {
      EXPECT_EQ(back, words);
    }
    o.write =
        Transfer(kIoctlWriteCardMemory, 0x200, words.size(), words.data()).ok;
    return o;
  };

  struct Case {
    const char* name;
    off_t size;  // the image's length after the cut or the growth
    Outcome expected;
    std::uint64_t traceCount;  // as the image then tells it
  };
  const Case cases[] = {
      // Nothing of the card is left: every call fails.
      {"cut to nothing", 0, {false, false, false, false, false, false}, 0},
      // The header's page stays in part, the trace's pages are gone: a call
      // that cannot be recorded fails. The write, whose header reads find
      // their page, puts its words into the file, which makes it long
      // enough again for the record.
      {"cut inside the header", 2048,
       {false, false, false, false, false, true}, 2},
      // The header stays, card memory is gone: the port calls and the
      // address work, card memory reads fail; a write puts its words back
      // into the file, as a positional write does.
      {"cut at card memory", static_cast<off_t>(image_format::kMemoryAt),
       {true, true, true, false, false, true}, 7},
      // Longer than a card of its size: every call works as before.
      {"grown", whole + 0x10000, {true, true, true, true, true, true}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh card each time, with the words at 0x100 and the table.
    card_.reset();
    ASSERT_EQ(std::remove(path_.c_str()), 0);
    SetUp();
    ASSERT_TRUE(
        Transfer(kIoctlWriteCardMemory, 0x100, words.size(), words.data()).ok);
    ASSERT_EQ(::truncate(path_.c_str(), c.size), 0);
    const Outcome o = calls();
    EXPECT_EQ(o.mode, c.expected.mode);
    EXPECT_EQ(o.status, c.expected.status);
    EXPECT_EQ(o.memMap, c.expected.memMap);
    EXPECT_EQ(o.sizeRead, c.expected.sizeRead);
    EXPECT_EQ(o.read, c.expected.read);
    EXPECT_EQ(o.write, c.expected.write);
    // Every call made was recorded, failed or not.
    EXPECT_EQ(card_->traceCount(), c.traceCount);
  }

  // Replaced under the same path: the open card goes on with the file it
  // opened, as a positional read or write would; the new file is untouched.
  card_.reset();
  ASSERT_EQ(std::remove(path_.c_str()), 0);
  SetUp();
  ASSERT_TRUE(
      Transfer(kIoctlWriteCardMemory, 0x100, words.size(), words.data()).ok);
  const std::string other = folder_.File("other");
  {
    std::FILE* file = std::fopen(other.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("not a card", file);
    std::fclose(file);
  }
  ASSERT_EQ(std::rename(other.c_str(), path_.c_str()), 0);
  const Outcome o = calls();
  EXPECT_TRUE(o.mode && o.status && o.memMap && o.sizeRead && o.read &&
              o.write);
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char text[32] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, file), 10u);
  std::fclose(file);
}

}  // namespace
}  // namespace kestrun
