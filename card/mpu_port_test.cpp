/*
 * Checks how sending, receiving and the address notice poll the status port, when they give up and
 * which failures they report. Each case builds its own Mpu, sets up busy reads, queued bytes or a
 * failing call, and then makes one call to the function under test. The result is compared with
 * what the recording device logged and with the messages the reporter received. The setup has to
 * come first, because scripted replies and faults are counted from the reads and writes that
 * follow.
 */
#include "card/mpu_port.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card/card_rig.h"
#include "platform/recording_reporter.h"

namespace kestrun {
namespace {

// Reads are counted from 1, which leaves 0 free to mean that none fails.
constexpr std::size_t kNoFault = 0;
// Only compared against, to choose a lasting hold; it must not reach ScriptStatus, which would
// build that many replies.
constexpr std::size_t kForever = static_cast<std::size_t>(-1);

// Status bytes as the card shows them: every bit but 6 and 7 reads 1.
constexpr std::uint8_t kBusyAndEmpty = 0xFF;
// Bit 7 is set and bit 6 clear.
constexpr std::uint8_t kNothingWaiting = 0xBF;

// The order of the members matters: the connection is made from the rig and the reporter, and
// `device` refers into the rig.
struct Mpu {
  CardRig rig;
  RecordingErrorReporter errors;
  CardConnection card = rig.Connect(&errors);
  RecordingDevice& device = rig.device;

  // The next `reads` status reads show `status`, whatever the card holds,
  // except that the `failing`-th port read (counted from the first of them,
  // or kNoFault) fails with `error`: scripted where it falls among them,
  // else made by the card itself.
  void ScriptStatus(std::size_t reads, std::uint8_t status, std::size_t failing,
                    DWORD error) {
    // Each reply starts as a success that hands back the one status byte.
    std::vector<ScriptedReply> replies(reads, {ERROR_SUCCESS, {status}, {}});
    if (failing != kNoFault && failing <= reads) {
      // With 10 reads and the 5th failing, replies[4] becomes the failure and the five after it
      // are dropped, since polling stops at a failed status read.
      replies[failing - 1] = {error, {}, {}};
      replies.resize(failing);
    } else if (failing != kNoFault) {
      // The card counts only the reads left after the scripted ones. With no scripted reads and
      // `failing` 2, its second port read fails, which in a receive is the data read after one
      // status read.
      rig.card.FailCall(kIoctlReadPortByte,
                        static_cast<std::uint32_t>(failing - reads),
                        FaultRepeat::kOnce, error);
    }
    rig.script.Reply(kIoctlReadPortByte, replies);
  }
};

// A port that is busy for 3 reads is written after the 4th. In the row with 10000 busy reads the
// script then ends, so one poll too many would find the port ready and send the byte.
TEST(SendMpuByteTest, PollsStatusAtMostTenThousandTimes) {
  struct Case {
    const char* name;
    std::size_t busyReads;       // status reads that show bit 6 set
    std::size_t failStatusRead;  // the status read that fails, or kNoFault
    bool failWrite;
    int result;
    std::size_t statusReads;
    bool written;
    std::size_t messages;
  };
  const Case cases[] = {
      {"ready at once", 0, kNoFault, false, 1, 1, true, 0},
      {"ready after a few", 3, kNoFault, false, 1, 4, true, 0},
      {"ready on exactly the 10000th read", 9999, kNoFault, false, 1, 10000,
       true, 0},
      {"busy on all 10000 reads", 10000, kNoFault, false, 0, 10000, false, 0},
      {"busy for ever", kForever, kNoFault, false, 0, 10000, false, 0},
      {"first status read fails", 0, 1, false, 0, 1, false, 1},
      {"status read fails while busy", 10, 5, false, 0, 5, false, 1},
      {"write fails", 0, kNoFault, true, 0, 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mpu mpu;
    if (c.busyReads == kForever) {
      // Holds bit 6 in the card itself, as no list of replies could last for ever.
      mpu.rig.card.HoldCannotWrite();
    } else {
      mpu.ScriptStatus(c.busyReads, kBusyAndEmpty, c.failStatusRead, 6);
    }
    if (c.failWrite) {
      mpu.rig.card.FailCall(kIoctlWritePortByte, 1, FaultRepeat::kOnce, 6);
    }

    EXPECT_EQ(SendMpuByte(mpu.card, 0x3F, kMpuCommand), c.result);
    EXPECT_EQ(mpu.device.ReadsOfPort(kMpuStatus), c.statusReads);
    EXPECT_EQ(mpu.device.ReadsOfPort(kMpuData), 0u);
    const std::vector<PortWrite> written =
        c.written ? std::vector<PortWrite>{{kMpuCommand, 0x3F}}
                  : std::vector<PortWrite>{};
    // PortWrites leaves out failed writes while CountOf includes them, so the two together tell a
    // write that failed from one never tried.
    EXPECT_EQ(mpu.device.PortWrites(), written);
    EXPECT_EQ(mpu.device.CountOf(kIoctlWritePortByte),
              c.written || c.failWrite ? 1u : 0u);
    // A time-out is silent; a failed driver call gives one message.
    EXPECT_EQ(mpu.errors.messages.size(), c.messages);
    for (const std::string& message : mpu.errors.messages) {
      EXPECT_EQ(message, "Ioctl failed with code 6\n");
    }
  }
}

TEST(SendMpuByteTest, WritesToThePortItIsGiven) {
  Mpu mpu;
  EXPECT_EQ(SendMpuByte(mpu.card, 0xC3, kMpuData), 1);
  EXPECT_EQ(SendMpuByte(mpu.card, 0xFF, kMpuCommand), 1);
  EXPECT_EQ(mpu.device.PortWrites(),
            (std::vector<PortWrite>{{0, 0xC3}, {1, 0xFF}}));
}

// The queued 0x00 shows that zero is an ordinary byte, not a sign of failure. In the row with 1000
// empty reads 0x12 is waiting all along, so a 1001st poll would return it.
TEST(ReceiveMpuByteTest, PollsStatusAtMostOneThousandTimes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> queued;
    std::size_t emptyReads;  // status reads that show bit 7 set
    std::size_t failRead;    // the port read that fails, or kNoFault
    std::uint8_t result;
    std::size_t statusReads;
    std::size_t dataReads;
    std::size_t messages;
  };
  const Case cases[] = {
      {"byte waiting", {0x5A}, 0, kNoFault, 0x5A, 1, 1, 0},
      {"byte after a few polls", {0x00}, 7, kNoFault, 0x00, 8, 1, 0},
      {"byte on exactly the 1000th read",
       {0x12},
       999,
       kNoFault,
       0x12,
       1000,
       1,
       0},
      {"nothing on all 1000 reads", {0x12}, 1000, kNoFault, 0xFF, 1000, 0, 0},
      {"nothing ever queued", {}, 0, kNoFault, 0xFF, 1000, 0, 0},
      {"first status read fails", {0x5A}, 0, 1, 0xFF, 1, 0, 1},
      {"status read fails while empty", {0x5A}, 20, 3, 0xFF, 3, 0, 1},
      // The data read that ends a receive fails quietly: no byte, no message.
      {"data read fails", {0x5A}, 0, 2, 0xFF, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mpu mpu;
    // The byte waits from the start; the scripted status reads merely hide it until they run out.
    mpu.rig.card.QueueAnswers(c.queued);
    mpu.ScriptStatus(c.emptyReads, kNothingWaiting, c.failRead, 1);

    EXPECT_EQ(ReceiveMpuByte(mpu.card), c.result);
    EXPECT_EQ(mpu.device.ReadsOfPort(kMpuStatus), c.statusReads);
    // The data port is left alone unless a status read showed bit 7 clear.
    EXPECT_EQ(mpu.device.ReadsOfPort(kMpuData), c.dataReads);
    EXPECT_TRUE(mpu.device.PortWrites().empty());
    EXPECT_EQ(mpu.errors.messages.size(), c.messages);
    for (const std::string& message : mpu.errors.messages) {
      EXPECT_EQ(message, "Ioctl failed with code 1\n");
    }
  }
}

// 0x00123456 goes out as 0x56, 0x34, 0x12, 0x00: the zero high byte is sent too, because the card
// expects four bytes. The second address has its top bit set and four different bytes, so a wrong
// order or a lost byte would show.
TEST(NotifyMemMapAddressChangeTest, SendsTheCommandThenTheAddressLowByteFirst) {
  struct Case {
    std::uint32_t address;
    std::vector<PortWrite> writes;
  };
  const Case cases[] = {
      {0x00123456u, {{1, 0x04}, {0, 0x56}, {0, 0x34}, {0, 0x12}, {0, 0x00}}},
      {0x89ABCDEFu, {{1, 0x04}, {0, 0xEF}, {0, 0xCD}, {0, 0xAB}, {0, 0x89}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Mpu mpu;
    EXPECT_EQ(NotifyMemMapAddressChange(mpu.card, c.address), 0);
    EXPECT_EQ(mpu.device.PortWrites(), c.writes);
    EXPECT_EQ(mpu.rig.card.memMapAdd(), c.address);  // the card took it
    EXPECT_TRUE(mpu.errors.messages.empty());
  }
}

TEST(NotifyMemMapAddressChangeTest, StopsAtTheFirstByteNotSent) {
  const std::vector<PortWrite> all = {
      {1, 0x04}, {0, 0x56}, {0, 0x34}, {0, 0x12}, {0, 0x00}};
  // The n-th write fails: the writes before it stand, none follows it.
  for (std::size_t failing = 1; failing <= all.size(); ++failing) {
    // When the 3rd write fails, 0x04 and 0x56 stand, 0x34 was tried and refused, and 0x12 and 0x00
    // are not tried.
    SCOPED_TRACE(failing);
    Mpu mpu;
    mpu.rig.card.FailCall(kIoctlWritePortByte,
                          static_cast<std::uint32_t>(failing),
                          FaultRepeat::kOnce, 5);
    EXPECT_EQ(NotifyMemMapAddressChange(mpu.card, 0x00123456u), 1);
    EXPECT_EQ(mpu.device.PortWrites(),
              std::vector<PortWrite>(all.begin(), all.begin() + failing - 1));
    // Includes the failed write, hence one more than PortWrites lists.
    EXPECT_EQ(mpu.device.CountOf(kIoctlWritePortByte), failing);
    EXPECT_EQ(mpu.errors.messages,
              std::vector<std::string>{"Ioctl failed with code 5\n"});
  }
}

TEST(NotifyMemMapAddressChangeTest, BusyPortEndsTheNoticeWithoutAMessage) {
  Mpu mpu;
  mpu.rig.card.HoldCannotWrite();
  EXPECT_EQ(NotifyMemMapAddressChange(mpu.card, 0x00123456u), 1);
  EXPECT_TRUE(mpu.device.PortWrites().empty());
  // One poll limit, not five: the command byte times out and the notice ends before any address
  // byte is tried.
  EXPECT_EQ(mpu.device.ReadsOfPort(kMpuStatus),
            static_cast<std::size_t>(kSendPollLimit));
  EXPECT_TRUE(mpu.errors.messages.empty());
}

}  // namespace
}  // namespace kestrun
