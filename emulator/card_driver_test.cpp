#include "emulator/card_driver.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "emulator/card_files.h"
#include "emulator/card_image_format.h"
#include "emulator/card_layout.h"
#include "emulator/little_endian.h"
#include "emulator/temp_folder.h"
#include "platform/control_codes.h"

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

}  // namespace
}  // namespace kestrun
