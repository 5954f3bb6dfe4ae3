/*
 * Checks the driver-call functions from both ends: the exact bytes each one hands to
 * DeviceIoControl, and what then happens to card memory, the caller's buffers and the error
 * messages. The fixture connects to a card rig whose device records the calls; the tests read them
 * from device.calls, and clear that list when one test makes several calls and looks at each.
 * Failures come from faults set on the card or from a scripted reply, and a recording reporter
 * keeps the messages for comparison.
 */
#include "card/driver.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card/card_rig.h"
#include "platform/recording_reporter.h"

namespace kestrun {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The host buffer address as it must appear in an input buffer: the
// pointer's value, least significant byte first, at the host's width.
Bytes AddressBytes(const void* pointer) {
  // The width follows the host: with 8-byte pointers, 0x12345678 becomes 78 56 34 12 00 00 00 00.
  auto value = reinterpret_cast<std::uintptr_t>(pointer);
  Bytes bytes;
  for (std::size_t i = 0; i < sizeof value; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return bytes;
}

// Takes `head` by value, so the caller's field bytes stay as they were and can be compared again
// later.
Bytes Join(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class DriverTest : public testing::Test {
 protected:
  // The highest words used here are 0x2A304 to 0x2A809 on page 2, so the card needs more than two
  // pages of 0x10000 words.
  CardRig rig{0x30000};
  // Declared before `card`, which is given its address: members are built in order of declaration,
  // and `rig` must exist before both `card` and `device`.
  RecordingErrorReporter errors;
  CardConnection card = rig.Connect(&errors);
  RecordingDevice& device = rig.device;
};

// Runs a table of calls and compares code, input bytes and output size. A port number takes four
// bytes, low byte first, and a write adds its data byte as the fifth.
TEST_F(DriverTest, PortAndModeCallsSendTheirExactInputBuffers) {
  struct Case {
    const char* name;
    std::function<void(CardConnection&)> call;
    DWORD code;
    Bytes input;
    DWORD outputSize;
  };
  // The reads need somewhere to store their byte; its value does not matter in this test.
  std::uint8_t byte = 0;
  const std::vector<Case> cases = {
      {"status read",
       [&](CardConnection& c) { ReadPortByte(c, 1, &byte); },
       kIoctlReadPortByte,
       {0x01, 0x00, 0x00, 0x00},
       1},
      {"quiet data read",
       [&](CardConnection& c) { ReadPortByteQuiet(c, 0, &byte); },
       kIoctlReadPortByte,
       {0x00, 0x00, 0x00, 0x00},
       1},
      {"command write",
       [](CardConnection& c) { WritePortByte(c, 1, 0xC5); },
       kIoctlWritePortByte,
       {0x01, 0x00, 0x00, 0x00, 0xC5},
       0},
      {"data write",
       [](CardConnection& c) { WritePortByte(c, 0, 0x3F); },
       kIoctlWritePortByte,
       {0x00, 0x00, 0x00, 0x00, 0x3F},
       0},
      {"driver mode",
       [](CardConnection& c) { SetDriverMode(c, 0x0A0B0C0D); },
       kIoctlSetDriverMode,
       {0x0D, 0x0C, 0x0B, 0x0A},
       0},
      {"driver mode 1",
       [](CardConnection& c) { SetDriverMode(c, 1); },
       kIoctlSetDriverMode,
       {0x01, 0x00, 0x00, 0x00},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, calls[0] would still be the first case's call.
    device.calls.clear();
    c.call(card);
    // An assertion that ends the test, because indexing an empty list below would be undefined.
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(device.calls[0].code, c.code);
    EXPECT_EQ(device.calls[0].input, c.input);
    EXPECT_EQ(device.calls[0].outputSize, c.outputSize);
  }
}

// Page, offset and count each travel as 32 bits although page and offset are 16-bit arguments, so
// their upper two bytes must be zero. The host pointer follows at byte 12.
TEST_F(DriverTest, MemoryCallsSendPageOffsetCountAndHostAddress) {
  // Holds exactly the 0x506 words that are moved, since the write reads that many from it and the
  // read below stores that many into it.
  std::vector<std::uint16_t> words(0x506, 0x1111);
  const Bytes fields = {0x02, 0x00, 0x00, 0x00,   // page
                        0x04, 0xA3, 0x00, 0x00,   // offset
                        0x06, 0x05, 0x00, 0x00};  // count

  ASSERT_EQ(WriteCardMemory(card, 0x0002, 0xA304, words.data(), 0x0506), 1);
  ASSERT_EQ(device.calls.size(), 1u);
  EXPECT_EQ(device.calls[0].code, kIoctlWriteCardMemory);
  EXPECT_EQ(device.calls[0].input, Join(fields, AddressBytes(words.data())));
  // 20 bytes with 8-byte pointers, 16 with 4-byte ones.
  EXPECT_EQ(device.calls[0].input.size(), 12 + sizeof(void*));

  // A read names a buffer of its own: the driver never gets the caller's.
  device.calls.clear();
  ASSERT_EQ(ReadCardMemory(card, 0x0002, 0xA304, words.data(), 0x0506), 1);
  ASSERT_EQ(device.calls.size(), 1u);
  EXPECT_EQ(device.calls[0].code, kIoctlReadCardMemory);
  ASSERT_EQ(device.calls[0].input.size(), 12 + sizeof(void*));
  // The first 12 bytes can be predicted; the address after them belongs to a buffer inside the
  // call, so it is checked only for being neither null nor the caller's.
  EXPECT_EQ(Bytes(device.calls[0].input.begin(),
                  device.calls[0].input.begin() + 12),
            fields);
  EXPECT_NE(device.calls[0].hostAddress, 0u);
  EXPECT_NE(device.calls[0].hostAddress,
            reinterpret_cast<std::uintptr_t>(words.data()));
}

// The input is nothing but a pointer to the result, and the driver stores the address through it.
// That is why the output size is 0 although a value comes back.
TEST_F(DriverTest, GetMemMapAddressSendsTheAddressOfItsResult) {
  rig.card.setMemMapAdd(0x00123456);
  EXPECT_EQ(GetMemMapAddress(card), 0x00123456u);
  ASSERT_EQ(device.calls.size(), 1u);
  EXPECT_EQ(device.calls[0].code, kIoctlGetMemMapAddress);
  EXPECT_EQ(device.calls[0].input.size(), sizeof(void*));
  EXPECT_NE(device.calls[0].hostAddress, 0u);
  EXPECT_EQ(device.calls[0].outputSize, 0u);
  EXPECT_TRUE(errors.messages.empty());
}

// Makes each call twice on a card that fails it once: the first must fail, with or without a
// message, and the second must succeed.
TEST_F(DriverTest, FailedCallsReportTheDriversErrorCodeExceptTheQuietOnes) {
  struct Case {
    const char* name;
    DWORD code;
    // Hides the two ways of signalling failure, 0 from most calls and kNoCardAddress from
    // GetMemMapAddress, so the loop can treat them alike.
    std::function<bool(CardConnection&)> failed;  // true when it gave failure
    bool reported;
  };
  std::uint8_t byte = 0;
  std::uint16_t word = 0;
  const std::vector<Case> cases = {
      {"ReadPortByte", kIoctlReadPortByte,
       [&](CardConnection& c) { return ReadPortByte(c, 1, &byte) == 0; }, true},
      {"ReadPortByteQuiet", kIoctlReadPortByte,
       [&](CardConnection& c) { return ReadPortByteQuiet(c, 0, &byte) == 0; },
       false},
      {"WritePortByte", kIoctlWritePortByte,
       [](CardConnection& c) { return WritePortByte(c, 1, 0xFF) == 0; }, true},
      {"ReadCardMemory", kIoctlReadCardMemory,
       [&](CardConnection& c) {
         return ReadCardMemory(c, 0, 0, &word, 1) == 0;
       },
       true},
      {"WriteCardMemory", kIoctlWriteCardMemory,
       [&](CardConnection& c) {
         return WriteCardMemory(c, 0, 0, &word, 1) == 0;
       },
       true},
      {"SetDriverMode", kIoctlSetDriverMode,
       [](CardConnection& c) { return SetDriverMode(c, 0) == 0; }, true},
      {"GetMemMapAddress", kIoctlGetMemMapAddress,
       [](CardConnection& c) { return GetMemMapAddress(c) == kNoCardAddress; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new card for each case, so that no fault or call from an earlier case counts in this one.
    CardRig failing(0x1000);
    failing.card.PlaceControlArea(0x100);
    // Fails just the first call with this code; the second call below relies on the fault being
    // spent.
    failing.card.FailCall(c.code, 1, FaultRepeat::kOnce, 1167);
    RecordingErrorReporter reporter;
    CardConnection connection = failing.Connect(&reporter);

    EXPECT_TRUE(c.failed(connection));
    const std::vector<std::string> expected =
        c.reported ? std::vector<std::string>{"Ioctl failed with code 1167\n"}
                   : std::vector<std::string>{};
    EXPECT_EQ(reporter.messages, expected);
    // One recorded call means the failure was not retried behind the caller's back.
    EXPECT_EQ(failing.device.calls.size(), 1u);

    // The same call succeeds once the fault has passed, without a message.
    reporter.messages.clear();
    EXPECT_FALSE(c.failed(connection));
    EXPECT_TRUE(reporter.messages.empty());
  }
}

// Both reads use the same control code, so one lasting fault fails them both. The waiting 0x42
// differs from 0x77, so a byte stored in spite of the failure would show.
TEST_F(DriverTest, FailedPortReadLeavesTheByteAlone) {
  rig.card.QueueAnswers({0x42});
  rig.card.FailCall(kIoctlReadPortByte, 1, FaultRepeat::kAlways, 21);
  std::uint8_t byte = 0x77;
  EXPECT_EQ(ReadPortByte(card, 0, &byte), 0);
  EXPECT_EQ(ReadPortByteQuiet(card, 0, &byte), 0);
  EXPECT_EQ(byte, 0x77);
}

// 0xC0000005 is 3221225477 unsigned; taken as a signed 32-bit number it is 3221225477 - 4294967296
// = -1073741819. Where long has 64 bits, printing the code without narrowing it would give the
// positive number.
TEST_F(DriverTest, ErrorCodeIsPrintedAsA32BitLong) {
  rig.card.FailCall(kIoctlSetDriverMode, 1, FaultRepeat::kOnce, 0xC0000005u);
  SetDriverMode(card, 1);
  EXPECT_EQ(errors.messages,
            std::vector<std::string>{"Ioctl failed with code -1073741819\n"});
}

// Two different bytes are queued, so the quiet read must take the second and not see the first
// again.
TEST_F(DriverTest, PortReadGivesTheByteTheDriverReturned) {
  rig.card.QueueAnswers({0x9A, 0x42});
  std::uint8_t byte = 0;
  EXPECT_EQ(ReadPortByte(card, 0, &byte), 1);
  EXPECT_EQ(byte, 0x9A);
  EXPECT_EQ(ReadPortByteQuiet(card, 0, &byte), 1);
  EXPECT_EQ(byte, 0x42);
}

TEST_F(DriverTest, ReadCardMemoryCopiesOutWhatTheDriverRead) {
  // Address 0x1FFFD is page 1, offset 0xFFFD: the last three words of that page, so the read ends
  // exactly on the page boundary.
  rig.card.Poke(0x1FFFD, {0x0102, 0xA0B0, 0xFFFF});
  // One word longer than the read; the fourth must keep 0x5555, which shows that nothing is copied
  // past the count.
  std::vector<std::uint16_t> words(4, 0x5555);
  EXPECT_EQ(ReadCardMemory(card, 1, 0xFFFD, words.data(), 3), 1);
  EXPECT_EQ(words,
            (std::vector<std::uint16_t>{0x0102, 0xA0B0, 0xFFFF, 0x5555}));

  // A larger read after a small one gets all its words, too.
  rig.card.Poke(0x10000, std::vector<std::uint16_t>(0x8000, 0x1234));
  // 0x8000 words is the largest count a single call accepts. Starting from zeros makes any word
  // left uncopied visible.
  std::vector<std::uint16_t> large(0x8000, 0);
  EXPECT_EQ(ReadCardMemory(card, 1, 0, large.data(), 0x8000), 1);
  EXPECT_EQ(large, std::vector<std::uint16_t>(0x8000, 0x1234));
  EXPECT_TRUE(errors.messages.empty());
}

TEST(DriverReadTest, FailedReadCardMemoryLeavesTheDestinationUntouched) {
  CardRig rig(0x10000);
  RecordingErrorReporter errors;
  CardConnection card = rig.Connect(&errors);
  // A driver that gave up half way may have filled its buffer all the same.
  rig.script.Reply(kIoctlReadCardMemory,
                   {{31, {}, std::vector<std::uint16_t>(8, 0xDEAD)}});
  // The filler differs from the 0xDEAD words in the scripted reply, so a copy made before the
  // result was checked would be noticed.
  std::vector<std::uint16_t> words(8, 0x5555);
  EXPECT_EQ(ReadCardMemory(card, 0, 0x10, words.data(), 8), 0);
  EXPECT_EQ(words, std::vector<std::uint16_t>(8, 0x5555));
  EXPECT_EQ(errors.messages,
            std::vector<std::string>{"Ioctl failed with code 31\n"});

  // Refused by the driver for running past memory: untouched as well.
  EXPECT_EQ(ReadCardMemory(card, 0, 0xFFFC, words.data(), 8), 0);
  // Offset 0xFFFC plus 8 words ends at 0x10004, four words beyond this card's 0x10000.
  EXPECT_EQ(words, std::vector<std::uint16_t>(8, 0x5555));
}

// Tries the first count over the limit and the largest possible one. The destination is a single
// word, so it also shows that no copy is attempted.
TEST_F(DriverTest, ReadCardMemoryRefusesACountNoDriverCallCanMove) {
  std::uint16_t word = 0x5555;
  EXPECT_EQ(ReadCardMemory(card, 0, 0, &word, 0x8001), 0);
  EXPECT_EQ(ReadCardMemory(card, 0, 0, &word, 0xFFFFFFFFu), 0);
  // The refusal must come before the driver is reached, although its message looks like a driver
  // failure.
  EXPECT_TRUE(device.calls.empty());
  EXPECT_EQ(word, 0x5555);
  EXPECT_EQ(errors.messages,
            (std::vector<std::string>{"Ioctl failed with code 87\n",
                                      "Ioctl failed with code 87\n"}));
}

TEST_F(DriverTest, WriteCardMemoryStoresTheCallersWords) {
  const std::vector<std::uint16_t> words = {0xBEEF, 0x0001, 0x8000};
  EXPECT_EQ(WriteCardMemory(card, 1, 0x0010, words.data(), 3), 1);
  // Page 1 and offset 0x0010 make address 0x10010. The words on either side, 0x1000F and 0x10013,
  // must still be zero as on a blank card.
  EXPECT_EQ(rig.card.Peek(0x10010, 3), words);
  EXPECT_EQ(rig.card.Peek(0x1000F, 1), std::vector<std::uint16_t>{0});
  EXPECT_EQ(rig.card.Peek(0x10013, 1), std::vector<std::uint16_t>{0});
}

TEST_F(DriverTest, SetDriverModeReachesTheDriver) {
  EXPECT_EQ(SetDriverMode(card, 0), 1);
  EXPECT_EQ(rig.card.driverMode(), 0u);
  // A blank card already starts in mode 0, so it is this change to 1 that shows the value
  // arriving.
  EXPECT_EQ(SetDriverMode(card, 1), 1);
  EXPECT_EQ(rig.card.driverMode(), 1u);
}

}  // namespace
}  // namespace kestrun
