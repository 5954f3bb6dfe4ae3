/*
 * Drives the port model with short scripts of writes and checked reads, then looks at the state
 * record for what the port cannot show, such as the mode and the channel programs. Each case
 * starts from a fresh state, so nothing carries over between scripts. The tests cover command
 * answers, the answer queue, held status bits, address notices and the MIDI stream.
 */
#include "emulator/mpu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace kestrun {
namespace {

// Runs a script of port operations against `mpu`:
//   c XX     write command byte XX      d XX   write data byte XX
//   s=XX     read status, expect XX     r=XX   read data, expect XX
// Fails the test at the first read that differs. Returns the last address
// taken from a 0x04 notice, or -1.
long long RunScript(MpuState& mpu, const std::string& script) {
  // Tokens are split at spaces: a write's byte is the token after it, while a read carries its
  // expected byte after the `=`.
  std::istringstream in(script);
  std::string token;
  long long notice = -1;
  while (in >> token) {
    if (token == "c" || token == "d") {
      std::string hex;
      in >> hex;
      auto value = static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16));
      if (token == "c") {
        MpuWriteCommand(mpu, value);
      } else {
        std::uint32_t address = 0;
        // True comes only with the fourth byte of a notice, so a script that breaks one off keeps
        // -1, and a later complete notice replaces an earlier one.
        if (MpuWriteData(mpu, value, &address)) notice = address;
      }
      continue;
    }
    auto expected =
        static_cast<unsigned>(std::stoul(token.substr(2), nullptr, 16));
    // A status read leaves the queue as it is, while a data read takes the oldest answer. An
    // acknowledgement and an empty queue both read 0xFE, so only the status tells them apart.
    unsigned got = token[0] == 's' ? MpuStatus(mpu, 0) : MpuReadData(mpu);
    EXPECT_EQ(got, expected) << "at '" << token << "' in: " << script;
  }
  return notice;
}

struct ExchangeCase {
  const char* name;
  const char* script;
  bool uartAfter;
};

TEST(MpuTest, CommandExchanges) {
  // In the case where reset empties the queue, commands 12 and 34 leave two answers, reset drops
  // both and adds its own, and a single read brings the status back to BF.
  const ExchangeCase cases[] = {
      {"idle card reads empty", "s=BF r=FE s=BF", false},
      {"reset outside UART answers FE", "c FF s=3F r=FE s=BF", false},
      {"UART entry answers FE", "c FF r=FE c 3F s=3F r=FE s=BF", true},
      {"reset in UART leaves it silently", "c 3F r=FE c FF s=BF r=FE", false},
      {"UART entry again in UART is ignored", "c 3F r=FE c 3F s=BF", true},
      {"other command outside UART is acknowledged", "c 12 r=FE s=BF", false},
      {"other command in UART is ignored", "c 3F r=FE c 12 c AC s=BF", true},
      {"answers queue in order", "c 12 c 3F s=3F r=FE s=3F r=FE s=BF", true},
      {"reset empties the queue first", "c 12 c 34 c FF r=FE s=BF", false},
      {"data outside UART is ignored", "d 90 d 3C s=BF", false},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    MpuState mpu;
    RunScript(mpu, c.script);
    EXPECT_EQ(mpu.uart, c.uartAfter);
  }
}

TEST(MpuTest, AnswersBeyondThirtyTwoAreDropped) {
  MpuState mpu;
  // Outside UART mode each command is acknowledged, so 40 commands offer 40 answers: 32 are kept
  // and 8 dropped.
  for (int i = 0; i < 40; ++i) MpuWriteCommand(mpu, 0x12);
  EXPECT_EQ(mpu.waiting, kMpuQueueSize);
  for (int i = 0; i < kMpuQueueSize; ++i) {
    EXPECT_EQ(MpuStatus(mpu, 0), 0x3F);
    EXPECT_EQ(MpuReadData(mpu), 0xFE);
  }
  EXPECT_EQ(MpuStatus(mpu, 0), 0xBF);
}

TEST(MpuTest, HeldStatusBitsReadAsSet) {
  MpuState mpu;
  // The queue is empty, so bit 7 is set by the state and bit 6 by the hold: 0x3F | 0x80 | 0x40 =
  // 0xFF. With an answer waiting, the same hold gives 0x7F.
  EXPECT_EQ(MpuStatus(mpu, kMpuStatusBusy), 0xFF);
  MpuWriteCommand(mpu, kMpuCommandReset);
  EXPECT_EQ(MpuStatus(mpu, kMpuStatusBusy), 0x7F);
  EXPECT_EQ(MpuStatus(mpu, kMpuStatusEmpty), 0xBF);
  // Holding bit 7 hides the answer from the status only.
  EXPECT_EQ(MpuReadData(mpu), 0xFE);
  EXPECT_EQ(mpu.waiting, 0);
}

struct NoticeCase {
  const char* name;
  const char* script;
  long long address;  // -1: no notice completed
};

TEST(MpuTest, MemMapNotice) {
  // Bytes 56 34 12 00 are shifted in by 0, 8, 16 and 24 bits, which gives 0x00123456. A command
  // clears the bytes still expected, so those sent after it are plain data and complete no notice.
  const NoticeCase cases[] = {
      {"outside UART, acknowledged", "c 04 r=FE d 56 d 34 d 12 d 00 s=BF",
       0x123456},
      {"in UART, without answer", "c 3F r=FE c 04 s=BF d 56 d 34 d 12 d 00",
       0x123456},
      {"least significant byte first", "c 04 d 01 d 02 d 03 d 04", 0x04030201},
      {"three bytes are not a notice", "c 04 d 56 d 34 d 12", -1},
      {"a command in between ends it", "c 04 d 56 d 34 c 12 d 12 d 00", -1},
      {"a reset in between ends it", "c 3F c 04 d 56 d 34 c FF d 12 d 00", -1},
  };
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    MpuState mpu;
    EXPECT_EQ(RunScript(mpu, c.script), c.address);
  }
}

TEST(MpuTest, NoticeBytesStayOutOfTheMidiStream) {
  MpuState mpu;
  // C2 is in force when the notice begins; 05 00 00 00 go to the address, and 09 then completes
  // the Program Change.
  RunScript(mpu, "c 3F r=FE d C2 c 04 d 05 d 00 d 00 d 00 d 09");
  // The four address bytes are not Program Change data; the stream resumes
  // after them under the running status C2.
  EXPECT_EQ(mpu.programs[2], 9);
  EXPECT_EQ(mpu.midiStatus, 0xC2);
}

struct ProgramCase {
  const char* name;
  const char* script;  // sent in UART mode
  int channel;
  int program;
};

TEST(MpuTest, ProgramChangeWithRunningStatus) {
  // After F2 has taken 02 and 03 no status is in force, so 04 is dropped and channel index 7 keeps
  // program 1. In the case with status 91, 03 and 04 complete a note message and 05 waits as the
  // first byte of the next, so program 2 stays.
  const ProgramCase cases[] = {
      {"plain program change", "d C3 d 05", 3, 5},
      {"running status repeats it", "d C3 d 05 d 07", 3, 7},
      {"channel 16", "d CF d 7F", 15, 0x7F},
      {"real-time byte does not break it", "d C4 d F8 d 06", 4, 6},
      {"real-time between repeats", "d C4 d 06 d FE d 09", 4, 9},
      {"note messages leave programs", "d 90 d 3C d 40 d 3C d 00", 0, 0},
      {"a new status replaces the old", "d C1 d 02 d 91 d 03 d 04 d 05", 1, 2},
      {"running status after note on", "d 92 d 3C d 40 d C2 d 08 d 0A", 2,
       0x0A},
      {"system exclusive ends running status",
       "d C5 d 01 d F0 d 02 d 03 d F7 d 04", 5, 1},
      {"system common ends running status", "d C6 d 01 d F6 d 02", 6, 1},
      {"song position takes two data bytes", "d C7 d 01 d F2 d 02 d 03 d 04", 7,
       1},
      {"data without status is ignored", "d 05 d 06", 0, 0},
      {"control change takes two data bytes", "d B8 d 00 d 05 d C8 d 0B", 8,
       0x0B},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    MpuState mpu;
    RunScript(mpu, std::string("c 3F r=FE ") + c.script);
    // Checks all 16 channels, so that a program stored under the wrong one shows up; the rest must
    // still hold their initial 0.
    for (int channel = 0; channel < kMpuChannels; ++channel) {
      EXPECT_EQ(mpu.programs[channel], channel == c.channel ? c.program : 0)
          << "channel index " << channel;
    }
  }
}

TEST(MpuTest, RunningStatusStartsAfreshInUartMode) {
  MpuState mpu;
  // Leaving UART mode and entering it again both forget the status C3, so 05 has nothing to
  // complete.
  RunScript(mpu, "c 3F r=FE d C3 c FF c 3F d 05");
  EXPECT_EQ(mpu.programs[3], 0);
}

TEST(MpuTest, ResetKeepsPrograms) {
  MpuState mpu;
  // Reset clears the queue, the mode and partial messages, but leaves the programs alone.
  RunScript(mpu, "c 3F r=FE d C9 d 11 c FF");
  EXPECT_EQ(mpu.programs[9], 0x11);
}

}  // namespace
}  // namespace kestrun
