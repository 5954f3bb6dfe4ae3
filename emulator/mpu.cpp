#include "emulator/mpu.h"

namespace kestrun {
namespace {

void Answer(MpuState& mpu, std::uint8_t value) {
  if (mpu.waiting < kMpuQueueSize) mpu.queue[mpu.waiting++] = value;
}

void ForgetPartialMessages(MpuState& mpu) {
  mpu.midiStatus = 0;
  mpu.midiDataHeld = 0;
  mpu.addressBytesExpected = 0;
  mpu.addressSoFar = 0;
}

// Data bytes that complete a message with status byte `status`.
int DataBytesOf(std::uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:  // Program Change
    case 0xD0:  // Channel Pressure
      return 1;
    case 0xF0:
      switch (status) {
        case 0xF1:  // time code quarter frame
        case 0xF3:  // song select
          return 1;
        case 0xF2:  // song position
          return 2;
        default:
          return 0;
      }
    default:  // note off/on, key pressure, control change, pitch bend
      return 2;
  }
}

void CompleteMessage(MpuState& mpu, std::uint8_t lastData) {
  std::uint8_t status = mpu.midiStatus;
  if ((status & 0xF0) == 0xC0) mpu.programs[status & 0x0F] = lastData;
  mpu.midiDataHeld = 0;
  // System common messages do not set up a running status.
  if (status >= 0xF0) mpu.midiStatus = 0;
}

void MidiStatusByte(MpuState& mpu, std::uint8_t status) {
  if (status >= 0xF8) return;  // real-time bytes interrupt nothing
  mpu.midiDataHeld = 0;
  if (status == 0xF7) {  // end of system exclusive
    mpu.midiStatus = 0;
    return;
  }
  mpu.midiStatus = status;
  if (status != 0xF0 && DataBytesOf(status) == 0) mpu.midiStatus = 0;
}

void MidiDataByte(MpuState& mpu, std::uint8_t value) {
  // No status in force, or inside system exclusive: nothing to complete.
  if (mpu.midiStatus == 0 || mpu.midiStatus == 0xF0) return;
  int needed = DataBytesOf(mpu.midiStatus);
  if (mpu.midiDataHeld + 1 < needed) {
    mpu.midiFirstData = value;
    mpu.midiDataHeld = 1;
    return;
  }
  CompleteMessage(mpu, value);
}

}  // namespace

std::uint8_t MpuStatus(const MpuState& mpu, std::uint8_t heldBits) {
  std::uint8_t status = 0x3F;
  if (mpu.waiting == 0) status |= kMpuStatusEmpty;
  return static_cast<std::uint8_t>(
      status | (heldBits & (kMpuStatusBusy | kMpuStatusEmpty)));
}

std::uint8_t MpuReadData(MpuState& mpu) {
  if (mpu.waiting == 0) return kMpuNothingToRead;
  std::uint8_t value = mpu.queue[0];
  for (int i = 1; i < mpu.waiting; ++i) mpu.queue[i - 1] = mpu.queue[i];
  --mpu.waiting;
  mpu.queue[mpu.waiting] = 0;
  return value;
}

void MpuWriteCommand(MpuState& mpu, std::uint8_t command) {
  // A command ends whatever message was being received.
  mpu.addressBytesExpected = 0;
  mpu.addressSoFar = 0;
  switch (command) {
    case kMpuCommandReset: {
      bool wasUart = mpu.uart;
      mpu.uart = false;
      mpu.waiting = 0;
      mpu.queue.fill(0);
      ForgetPartialMessages(mpu);
      if (!wasUart) Answer(mpu, kMpuAck);
      return;
    }
    case kMpuCommandUart:
      if (mpu.uart) return;
      mpu.uart = true;
      ForgetPartialMessages(mpu);
      Answer(mpu, kMpuAck);
      return;
    case kMpuCommandMemMap:
      mpu.addressBytesExpected = 4;
      if (!mpu.uart) Answer(mpu, kMpuAck);
      return;
    default:
      if (!mpu.uart) Answer(mpu, kMpuAck);
      return;
  }
}

bool MpuWriteData(MpuState& mpu, std::uint8_t value, std::uint32_t* memMapAdd) {
  if (mpu.addressBytesExpected > 0) {
    int index = 4 - mpu.addressBytesExpected;
    mpu.addressSoFar |= static_cast<std::uint32_t>(value) << (8 * index);
    --mpu.addressBytesExpected;
    if (mpu.addressBytesExpected > 0) return false;
    *memMapAdd = mpu.addressSoFar;
    mpu.addressSoFar = 0;
    return true;
  }
  if (!mpu.uart) return false;
  if (value & 0x80) {
    MidiStatusByte(mpu, value);
  } else {
    MidiDataByte(mpu, value);
  }
  return false;
}

}  // namespace kestrun
