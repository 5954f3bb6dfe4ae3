// The fake driver stands in for the card in the tests of every folder; these
// check the card behaviour those tests lean on.
#include "card/fake_device.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "card/card_memory.h"
#include "card/mpu_port.h"

namespace kestrun {
namespace {

// The framework builds a new fixture for each test, so call counts, holds and faults set in one
// test never reach the next.
class FakeDeviceTest : public testing::Test {
 protected:
  FakeDevice device;
  RecordingErrorReporter errors;
  // Must stay below the other two members: its initializer uses both, and members are built in the
  // order they are declared.
  CardConnection card = device.Connect(&errors);
};

// The steps share one device, so each row starts in the mode the row before left behind. That is
// why 0x3F is acknowledged in the second row and ignored in the third.
TEST_F(FakeDeviceTest, MpuAnswersResetAndUartCommandsAsAnMpu401) {
  struct Step {
    std::uint8_t command;
    bool answered;
    bool uartAfter;
  };
  const Step steps[] = {
      {0xFF, true, false},   // reset outside UART mode: acknowledged
      {0x3F, true, true},    // into UART mode: acknowledged
      {0x3F, false, true},   // in UART mode only a reset is taken
      {0xFF, false, false},  // reset out of UART mode: silent
      {0x3F, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.command));
    // A result of 1 says only that the byte was written, so the silent commands give it too.
    ASSERT_EQ(SendMpuByte(card, step.command, kMpuCommand), 1);
    EXPECT_EQ(device.uartMode, step.uartAfter);
    // An empty data port also reads 0xFE, but ReceiveMpuByte reads that port only after bit 7
    // clears, so 0xFE here means an answer was waiting. 0xFF is the time-out.
    EXPECT_EQ(ReceiveMpuByte(card), step.answered ? 0xFE : 0xFF);
    // A leftover byte would be taken for the answer to the next step.
    EXPECT_TRUE(device.dataQueue.empty());
  }
}

TEST_F(FakeDeviceTest, StatusReadsShowOnlyBitsSixAndSeven) {
  std::uint8_t status = 0;
  ASSERT_EQ(ReadPortByte(card, kMpuStatus, &status), 1);
  EXPECT_EQ(status, 0xBF);  // idle, nothing waiting
  device.QueueData({0x01});
  // The hold covers one status read: the next one shows bit 6 set (0x7F), the one after shows it
  // clear again (0x3F). Status reads leave the queued byte where it is.
  device.HoldCannotWrite(1);
  ASSERT_EQ(ReadPortByte(card, kMpuStatus, &status), 1);
  EXPECT_EQ(status, 0x7F);  // busy, a byte waiting
  ASSERT_EQ(ReadPortByte(card, kMpuStatus, &status), 1);
  EXPECT_EQ(status, 0x3F);
}

TEST_F(FakeDeviceTest, FailCallCountsCallsOfItsOwnCode) {
  device.FailCall(kIoctlSetDriverMode, 2, FaultRepeat::kAlways, 50);
  device.FailCall(kIoctlWritePortByte, 2, FaultRepeat::kOnce, 51);
  std::vector<bool> modes, writes;
  // The two codes alternate, so a counter shared between them would make the first write call
  // number 2 and fail it. With separate counters it is the second write that fails.
  for (int i = 0; i < 4; ++i) {
    modes.push_back(SetDriverMode(card, 0) == 1);
    writes.push_back(WritePortByte(card, 0, 0x90) == 1);
  }
  EXPECT_EQ(modes, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(writes, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(device.CallsOf(kIoctlSetDriverMode)[1].error, 50u);
  EXPECT_EQ(device.CallsOf(kIoctlSetDriverMode)[1].mode, 0u);  // still decoded
  EXPECT_EQ(device.driverMode, 0u);
}

// The refused words are 0x10010 to 0x1001F, and each write covers 16 words of page 1. Offset
// 0x0000 ends at 0x1000F, just below; 0x0001 reaches the first refused word; 0x001F starts on the
// last; 0x0020 starts just past it.
TEST_F(FakeDeviceTest, FailWritesTouchingRefusesOnlyOverlappingWrites) {
  device.SetUpCard(0x20000, 0x100);
  device.FailWritesTouching(0x10010, 0x10, 1117);
  const std::vector<std::uint16_t> words(0x10, 0xABCD);
  struct Case {
    std::uint16_t offset;
    bool ok;
  };
  const Case cases[] = {{0x0000, true}, {0x0001, false}, {0x0010, false},
                        {0x001F, false}, {0x0020, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // Copies the whole memory, so that a refused write which still stored the words outside the
    // range would be noticed.
    const std::vector<std::uint16_t> before = device.memory;
    EXPECT_EQ(WriteCardMemory(card, 1, c.offset, words.data(), 0x10) == 1,
              c.ok);
    if (!c.ok) {
      EXPECT_TRUE(device.memory == before);
    }
  }
}

TEST_F(FakeDeviceTest, RefusesMalformedCallsAsTheDriverDoes) {
  const std::uint8_t input[4] = {1, 0, 0, 0};
  std::uint8_t out = 0;
  EXPECT_FALSE(device.DeviceIoControl(FakeDevice::kHandle, 0x9C40FFFFu, input,
                                      4, nullptr, 0, nullptr));
  EXPECT_EQ(device.GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(device.DeviceIoControl(FakeDevice::kHandle, kIoctlReadPortByte,
                                      input, 3, &out, 1, nullptr));
  EXPECT_EQ(device.GetLastError(), ERROR_INVALID_PARAMETER);
  // Code and length are right here, which leaves the handle as the only ground for refusal.
  EXPECT_FALSE(device.DeviceIoControl(FakeDevice::kHandle + 1,
                                      kIoctlReadPortByte, input, 4, &out, 1,
                                      nullptr));
  EXPECT_EQ(device.GetLastError(), ERROR_INVALID_HANDLE);
  // Refused calls are recorded as well.
  EXPECT_EQ(device.calls.size(), 3u);
}

TEST_F(FakeDeviceTest, ClosedHandleTakesNoMoreCalls) {
  const HANDLE handle = device.CreateFileA("\\\\.\\Korel40-0",
                                           GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  ASSERT_EQ(handle, FakeDevice::kHandle);
  EXPECT_EQ(device.opens.at(0).path, "\\\\.\\Korel40-0");
  EXPECT_EQ(SetDriverMode(card, 1), 1);
  EXPECT_TRUE(device.CloseHandle(handle));
  EXPECT_EQ(device.callsBeforeClose, 1u);
  EXPECT_FALSE(device.CloseHandle(handle));
  EXPECT_EQ(SetDriverMode(card, 1), 0);
  // Only the driver call made through the connection reports; the failed CloseHandle went straight
  // to the device. Code 6 is ERROR_INVALID_HANDLE.
  EXPECT_EQ(errors.messages,
            std::vector<std::string>{"Ioctl failed with code 6\n"});

  device.openError = ERROR_FILE_NOT_FOUND;
  EXPECT_EQ(device.CreateFileA("\\\\.\\x", 0, 0, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(device.GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace kestrun
