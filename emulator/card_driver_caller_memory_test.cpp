// The card's driver serving a caller in another process: every host address
// in an input buffer goes through the caller's HostMemory, never through
// this process's own memory.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/card_driver.h"
#include "emulator/card_files.h"
#include "emulator/card_layout.h"
#include "emulator/fake_host_memory.h"
#include "emulator/little_endian.h"
#include "platform/control_codes.h"
#include "platform/temp_folder.h"
#include "platform/win32_types.h"

namespace kestrun {
namespace {

constexpr std::uint32_t kCardWords = 0x1000;
constexpr std::uint32_t kMemMapAdd = 0x800;

std::array<unsigned char, kMemoryInputSize> MemoryInput(std::uint32_t address,
                                                        std::uint32_t count,
                                                        std::uint64_t host) {
  std::array<unsigned char, kMemoryInputSize> in{};
  PutLe32(in.data(), address >> 16);
  PutLe32(in.data() + 4, address & 0xFFFF);
  PutLe32(in.data() + 8, count);
  PutLeN(in.data() + 12, kHostAddressSize, host);
  return in;
}

class CardDriverCallerMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    CardLayout layout;
    layout.memorySize = kCardWords;
    layout.memMapAdd = kMemMapAdd;
    layout.table = {{0, kCardWords},
                    {1, 0},
                    {3, kMemMapAdd},
                    {1, 0x8E8},
                    {0xFFFF, kCardWords}};
    CardFileError error;
    std::string path = folder_.File("card");
    ASSERT_TRUE(CreateCard(path, layout, false, &error)) << error.reason;
    card_ = CardImage::OpenExclusive(path, &error);
    ASSERT_NE(card_, nullptr) << error.reason;
  }

  DriverReply Transfer(std::uint32_t code, std::uint32_t address,
                       std::uint32_t count, std::uint64_t host) {
    auto in = MemoryInput(address, count, host);
    CardDriver driver(*card_, caller_);
    return driver.Call(code, in.data(), kMemoryInputSize, nullptr, 0);
  }

  TempFolder folder_;
  std::unique_ptr<CardImage> card_;
  FakeHostMemory caller_{0x1000};
};

// The words a caller writes come from its own memory at the address in its
// input, and a read puts the card's words back at the address it names; the
// memory map address lands in the caller's u32.
TEST_F(CardDriverCallerMemoryTest, TransfersGoThroughTheCallersMemory) {
  const std::uint64_t source = FakeHostMemory::kBase + 0x100;
  const std::uint64_t target = FakeHostMemory::kBase + 0x401;  // unaligned
  for (std::uint32_t i = 0; i < 64; ++i)
    PutLe16(caller_.bytes.data() + 0x100 + 2 * i,
            static_cast<std::uint16_t>(0xA000 + i));

  DriverReply wrote = Transfer(kIoctlWriteCardMemory, 0x0A00, 64, source);
  ASSERT_TRUE(wrote.ok) << wrote.error;
  for (std::uint32_t i = 0; i < 64; ++i)
    ASSERT_EQ(card_->Word(0x0A00 + i), 0xA000 + i) << i;

  DriverReply read = Transfer(kIoctlReadCardMemory, 0x0A10, 16, target);
  ASSERT_TRUE(read.ok) << read.error;
  for (std::uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(GetLe16(caller_.bytes.data() + 0x401 + 2 * i), 0xA010 + i) << i;
  // Nothing around the words is touched.
  EXPECT_EQ(caller_.bytes[0x400], 0);
  EXPECT_EQ(caller_.bytes[0x401 + 32], 0);

  std::array<unsigned char, kMemMapInputSize> in{};
  PutLeN(in.data(), kHostAddressSize, FakeHostMemory::kBase + 0x800);
  CardDriver driver(*card_, caller_);
  DriverReply memMap =
      driver.Call(kIoctlGetMemMapAddress, in.data(), kMemMapInputSize,
                  nullptr, 0);
  ASSERT_TRUE(memMap.ok) << memMap.error;
  EXPECT_EQ(GetLe32(caller_.bytes.data() + 0x800), kMemMapAdd);
  EXPECT_EQ(card_->trace().back().arg1, kMemMapAdd);
}

// Calls that move no words, or that the card refuses, never reach the
// caller's memory.
TEST_F(CardDriverCallerMemoryTest, RefusedAndEmptyTransfersLeaveTheCallerAlone) {
  const std::uint64_t host = FakeHostMemory::kBase;
  EXPECT_TRUE(Transfer(kIoctlWriteCardMemory, 0x0A00, 0, host).ok);
  EXPECT_TRUE(Transfer(kIoctlReadCardMemory, 0x0A00, 0, host).ok);
  DriverReply outside = Transfer(kIoctlReadCardMemory, kCardWords - 4, 8, host);
  EXPECT_FALSE(outside.ok);
  EXPECT_EQ(outside.error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(caller_.reads + caller_.writes, 0);
}

// Caller memory that cannot be reached fails the call with ERROR_NOACCESS,
// recorded in the trace; a write then leaves card memory as it was.
TEST_F(CardDriverCallerMemoryTest, UnreachableCallerMemoryIsNoAccess) {
  card_->SetWord(0x0A03, 0x1234);
  caller_.denied = FakeHostMemory::kBase + 0x206;
  const struct {
    std::uint32_t code;
    std::uint64_t host;
  } cases[] = {
      {kIoctlWriteCardMemory, FakeHostMemory::kBase + 0x200},
      {kIoctlReadCardMemory, FakeHostMemory::kBase + 0x200},
      {kIoctlWriteCardMemory, FakeHostMemory::kBase + 0x2000},
      {kIoctlReadCardMemory, 0x10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ControlCodeName(c.code)) + " at " +
                 std::to_string(c.host));
    DriverReply reply = Transfer(c.code, 0x0A00, 8, c.host);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, kErrorNoAccess);
    CardTraceRecord last = card_->trace().back();
    EXPECT_EQ(last.code, c.code);
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.error, kErrorNoAccess);
    EXPECT_EQ(last.arg2, 8u);
  }
  EXPECT_EQ(card_->Word(0x0A03), 0x1234);

  std::array<unsigned char, kMemMapInputSize> in{};
  PutLeN(in.data(), kHostAddressSize, caller_.denied - 2);
  CardDriver driver(*card_, caller_);
  DriverReply memMap =
      driver.Call(kIoctlGetMemMapAddress, in.data(), kMemMapInputSize,
                  nullptr, 0);
  EXPECT_FALSE(memMap.ok);
  EXPECT_EQ(memMap.error, kErrorNoAccess);
  EXPECT_EQ(card_->trace().back().arg1, 0u);
}

}  // namespace
}  // namespace kestrun
