// The rig that tests of every folder hand to the card code: the emulated
// card answers as the card does, the recorder keeps what was asked exactly,
// and the script answers only what it was given.
#include "card/card_rig.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "card/card_memory.h"
#include "card/mpu_port.h"
#include "platform/recording_reporter.h"

namespace kestrun {
namespace {

// The test framework builds a new fixture for every test, so queued answers and faults end with
// it. `card` comes last because its initializer needs `rig` and `errors`.
class CardRigTest : public testing::Test {
 protected:
  CardRig rig;
  RecordingErrorReporter errors;
  CardConnection card = rig.Connect(&errors);
};

TEST_F(CardRigTest, MpuAnswersResetAndUartCommandsAsAnMpu401) {
  struct Step {
    std::uint8_t command;
    bool answered;
    bool uartAfter;
  };
  // The steps share one card, each starting in the mode the one before left. The last step proves
  // that the silent reset did leave UART mode, since 0x3F is acknowledged only outside it.
  const Step steps[] = {
      {0xFF, true, false},   // reset outside UART mode: acknowledged
      {0x3F, true, true},    // into UART mode: acknowledged
      {0x3F, false, true},   // in UART mode only a reset is taken
      {0xFF, false, false},  // reset out of UART mode: silent
      {0x3F, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.command));
    ASSERT_EQ(SendMpuByte(card, step.command, kMpuCommand), 1);
    EXPECT_EQ(rig.card.uartMode(), step.uartAfter);
    // 0xFE is the acknowledgement; 0xFF is what the receive gives when no answer came. The empty
    // queue after it shows that there was no second answer.
    EXPECT_EQ(ReceiveMpuByte(card), step.answered ? 0xFE : 0xFF);
    EXPECT_TRUE(rig.card.Waiting().empty());
  }
}

// The first reset drops 0x11 and 0x22 and leaves just its own 0xFE. The 0x3F then queues another
// acknowledgement, which the second reset drops without adding one, because a reset out of UART
// mode is silent.
TEST_F(CardRigTest, AResetEmptiesTheAnswerQueue) {
  rig.card.QueueAnswers({0x11, 0x22});
  ASSERT_EQ(SendMpuByte(card, 0xFF, kMpuCommand), 1);
  EXPECT_EQ(rig.card.Waiting(), std::vector<std::uint8_t>{0xFE});
  ASSERT_EQ(SendMpuByte(card, 0x3F, kMpuCommand), 1);
  ASSERT_EQ(SendMpuByte(card, 0xFF, kMpuCommand), 1);  // leaves UART mode
  EXPECT_TRUE(rig.card.Waiting().empty());
}

// Both bits are active low: bit 7 clear means a byte is waiting, bit 6 clear means the port takes
// a write. The other six read as ones, so idle and empty is 0xBF, and busy with a byte waiting is
// 0x7F.
TEST_F(CardRigTest, StatusReadsShowOnlyBitsSixAndSeven) {
  std::uint8_t status = 0;
  ASSERT_EQ(ReadPortByte(card, kMpuStatus, &status), 1);
  EXPECT_EQ(status, 0xBF);  // idle, nothing waiting
  rig.card.QueueAnswers({0x01});
  rig.card.HoldCannotWrite();
  ASSERT_EQ(ReadPortByte(card, kMpuStatus, &status), 1);
  EXPECT_EQ(status, 0x7F);  // busy, a byte waiting
  rig.card.ClearFaults();
  ASSERT_EQ(ReadPortByte(card, kMpuStatus, &status), 1);
  // Clearing the faults lifts the busy state but keeps the queued byte, so both bits are now
  // clear.
  EXPECT_EQ(status, 0x3F);
}

// The two kinds of call alternate, so a shared counter would reach 2 at the first port write and
// fail it. With separate counters each fault starts at the second call of its own code; kAlways
// goes on failing from there, kOnce fails that call alone.
TEST_F(CardRigTest, FailCallCountsCallsOfItsOwnCode) {
  rig.card.FailCall(kIoctlSetDriverMode, 2, FaultRepeat::kAlways, 50);
  rig.card.FailCall(kIoctlWritePortByte, 2, FaultRepeat::kOnce, 51);
  std::vector<bool> modes, writes;
  for (int i = 0; i < 4; ++i) {
    modes.push_back(SetDriverMode(card, 0) == 1);
    writes.push_back(WritePortByte(card, 0, 0x90) == 1);
  }
  EXPECT_EQ(modes, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(writes, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(rig.device.CallsOf(kIoctlSetDriverMode)[1].error, 50u);
  EXPECT_EQ(rig.device.CallsOf(kIoctlSetDriverMode)[1].mode, 0u);  // recorded
  EXPECT_EQ(rig.card.driverMode(), 0u);
}

TEST(CardRigMemoryTest, FailWritesTouchingRefusesOnlyOverlappingWrites) {
  CardRig rig(0x20000);
  RecordingErrorReporter errors;
  CardConnection card = rig.Connect(&errors);
  rig.card.PlaceControlArea(0x100);
  rig.card.FailWritesTouching(0x10010, 0x10, 1117);
  const std::vector<std::uint16_t> words(0x10, 0xABCD);
  struct Case {
    std::uint16_t offset;
    bool ok;
  };
  // The refused range is 0x10010 to 0x1001F. Sixteen words from offset 0 end at 0x1000F, just
  // before it, and from 0x20 they start just after it; from 0x01 and 0x1F they touch only its
  // first or last word.
  const Case cases[] = {{0x0000, true},
                        {0x0001, false},
                        {0x0010, false},
                        {0x001F, false},
                        {0x0020, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::vector<std::uint16_t> before = rig.card.Memory();
    EXPECT_EQ(WriteCardMemory(card, 1, c.offset, words.data(), 0x10) == 1,
              c.ok);
    if (!c.ok) {
      // A refused write stores nothing, not even the words that lie outside the range, such as the
      // first 15 of the write from offset 0x01.
      EXPECT_TRUE(rig.card.Memory() == before);
    }
  }
}

// Calls the device directly, because the functions of driver.h build well-formed inputs. The three
// calls have an unknown code, an input one byte short and a wrong handle; the recorder keeps
// refused calls as well.
TEST_F(CardRigTest, RefusesMalformedCallsAsTheDriverDoes) {
  const std::uint8_t input[4] = {1, 0, 0, 0};
  std::uint8_t out = 0;
  EXPECT_FALSE(rig.device.DeviceIoControl(EmulatedCard::kHandle, 0x9C40FFFFu,
                                          input, 4, nullptr, 0, nullptr));
  EXPECT_EQ(rig.device.GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(rig.device.DeviceIoControl(
      EmulatedCard::kHandle, kIoctlReadPortByte, input, 3, &out, 1, nullptr));
  EXPECT_EQ(rig.device.GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(rig.device.DeviceIoControl(EmulatedCard::kHandle + 1,
                                          kIoctlReadPortByte, input, 4, &out, 1,
                                          nullptr));
  EXPECT_EQ(rig.device.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(rig.device.calls.size(), 3u);
}

// Opens through the recorder instead of Connect, so that the open itself is recorded. After the
// close, both a second close and a driver call on the old handle fail, the call with code 6,
// ERROR_INVALID_HANDLE.
TEST(CardRigDeviceTest, ClosedHandleTakesNoMoreCalls) {
  CardRig rig;
  RecordingErrorReporter errors;
  const HANDLE handle =
      rig.device.CreateFileA("\\\\.\\Korel40-0", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  ASSERT_EQ(handle, EmulatedCard::kHandle);
  CardConnection card{&rig.device, handle, &errors};
  EXPECT_EQ(rig.device.opens.at(0).path, "\\\\.\\Korel40-0");
  EXPECT_EQ(SetDriverMode(card, 1), 1);
  EXPECT_TRUE(rig.device.CloseHandle(handle));
  EXPECT_EQ(rig.device.callsBeforeClose, 1u);
  EXPECT_FALSE(rig.device.CloseHandle(handle));
  EXPECT_EQ(SetDriverMode(card, 1), 0);
  EXPECT_EQ(errors.messages,
            std::vector<std::string>{"Ioctl failed with code 6\n"});

  EXPECT_EQ(rig.device.CreateFileA("\\\\.\\x", 0, 0, 0, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(rig.device.GetLastError(), ERROR_FILE_NOT_FOUND);
  // One card, one open at a time.
  ASSERT_EQ(rig.device.CreateFileA("\\\\.\\Korel40-0", 0, 0, 0, 0), handle);
  EXPECT_EQ(rig.device.CreateFileA("\\\\.\\Korel40-0", 0, 0, 0, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(rig.device.GetLastError(), ERROR_SHARING_VIOLATION);
}

// A port read returns its byte in the output buffer, but GetMemMapAddress passes the address of
// its result inside the input, so the recorder keeps that answer separately, in `reported`.
TEST_F(CardRigTest, RecorderKeepsWhatEachCallGaveBack) {
  rig.card.QueueAnswers({0x9A});
  rig.card.setMemMapAdd(0x00123456);
  std::uint8_t byte = 0;
  ASSERT_EQ(ReadPortByte(card, kMpuData, &byte), 1);
  EXPECT_EQ(GetMemMapAddress(card), 0x00123456u);
  ASSERT_EQ(rig.device.calls.size(), 2u);
  EXPECT_EQ(rig.device.calls[0].value, 0x9A);
  EXPECT_EQ(rig.device.calls[1].reported, 0x00123456u);
  EXPECT_TRUE(rig.device.calls[1].ok);
}

// The script answers the calls it holds replies for, in order, and leaves
// every other call to the card.
TEST_F(CardRigTest, ScriptAnswersItsOwnCallsThenTheCardAnswers) {
  rig.card.QueueAnswers({0x42});
  rig.script.Reply(kIoctlReadPortByte,
                   {{ERROR_SUCCESS, {0x11}, {}}, {31, {}, {}}});
  std::uint8_t byte = 0;
  EXPECT_EQ(ReadPortByteQuiet(card, kMpuData, &byte), 1);
  EXPECT_EQ(byte, 0x11);
  EXPECT_EQ(ReadPortByteQuiet(card, kMpuData, &byte), 0);
  EXPECT_EQ(rig.device.GetLastError(), 31u);
  // The scripted replies, the failure included, took nothing from the card's own queue.
  EXPECT_EQ(rig.card.Waiting(), std::vector<std::uint8_t>{0x42});
  EXPECT_EQ(ReadPortByteQuiet(card, kMpuData, &byte), 1);
  EXPECT_EQ(byte, 0x42);  // the card's own answer
  EXPECT_TRUE(rig.card.Waiting().empty());

  // Only one close is made to fail, and it never reaches the card: `closes` stays 0 and the card
  // can still be closed afterwards.
  rig.script.FailNextClose(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(rig.device.CloseHandle(card.handle));
  EXPECT_EQ(rig.device.closes, 0u);
  EXPECT_TRUE(rig.device.CloseHandle(card.handle));
}

// With no card behind the script, a call without a scripted reply fails with code 1,
// ERROR_INVALID_FUNCTION, and even a path that the emulated card would open is not found.
TEST(ScriptedDeviceTest, WithoutACardOnlyScriptedCallsSucceed) {
  ScriptedDevice script(nullptr);
  std::vector<std::uint16_t> words(4, 0x5555);
  std::vector<std::uint16_t> scribble(8, 0xDEAD);  // more than the read asks
  script.Reply(kIoctlReadCardMemory, {{31, {}, scribble}});
  RecordingErrorReporter errors;
  CardConnection card{&script, EmulatedCard::kHandle, &errors};

  // The driver reads into a buffer of its own: the script's words land
  // there, never in the caller's.
  EXPECT_EQ(ReadCardMemory(card, 0, 0, words.data(), 4), 0);
  EXPECT_EQ(words, std::vector<std::uint16_t>(4, 0x5555));
  EXPECT_EQ(SetDriverMode(card, 1), 0);
  EXPECT_EQ(errors.messages,
            (std::vector<std::string>{"Ioctl failed with code 31\n",
                                      "Ioctl failed with code 1\n"}));
  EXPECT_EQ(script.CreateFileA("\\\\.\\Korel40-0", 0, 0, 0, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(script.GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(script.CloseHandle(EmulatedCard::kHandle));
  EXPECT_EQ(script.GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace kestrun
