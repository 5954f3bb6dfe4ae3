// FakeDevice: an in-memory stand-in for the card's driver, for tests. It
// answers the six driver calls the way the card does, records every call with
// its input bytes and decoded fields, and can be told to misbehave: fail a
// call, keep a status bit set, fail writes to part of memory.
//
// The card it models is small and plain: `memory` is card memory in words,
// `memMapAddress` is what GetMemMapAddress reports, `dataQueue` holds the
// bytes waiting at the MPU data port. The MPU answers reset and UART commands
// as an MPU-401 does (`mpuAnswers`), and takes the four data bytes after a
// 0x04 command as its new `memMapAddress`.
//
// Thread rules: one thread at a time. The last error is kept per fake, not
// per thread.
#ifndef KESTRUN_CARD_FAKE_DEVICE_H_
#define KESTRUN_CARD_FAKE_DEVICE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "card/driver.h"
#include "platform/device.h"
#include "platform/recording_reporter.h"

namespace kestrun {

// One DeviceIoControl as the fake saw it. Fields that the call does not carry
// stay 0; fields decoded from a malformed input buffer stay 0 too.
struct DriverCall {
  DWORD code = 0;
  std::vector<std::uint8_t> input;  // the input buffer, byte for byte
  DWORD outputSize = 0;
  bool ok = false;
  DWORD error = 0;  // the error code of a failed call

  DWORD port = 0;           // ReadPortByte, WritePortByte
  std::uint8_t value = 0;   // the byte written, or the byte read (when ok)
  std::uint32_t page = 0;   // ReadCardMemory, WriteCardMemory
  std::uint32_t offset = 0;
  std::uint32_t count = 0;
  std::uintptr_t hostAddress = 0;  // memory calls and GetMemMapAddress
  DWORD mode = 0;                  // SetDriverMode
  CardAddress reported = 0;        // GetMemMapAddress, when ok
};

struct PortWrite {
  DWORD port = 0;
  std::uint8_t value = 0;
  bool operator==(const PortWrite&) const = default;
};

struct OpenCall {
  std::string path;
  DWORD desiredAccess = 0;
  DWORD shareMode = 0;
  DWORD creationDisposition = 0;
  DWORD flagsAndAttributes = 0;
};

enum class FaultRepeat { kOnce, kAlways };

class FakeDevice : public DeviceAccess {
 public:
  // The handle that CreateFileA gives and DeviceIoControl accepts. Calls on
  // it are answered without an open first, so card tests need not open.
  static constexpr HANDLE kHandle = 0x4B;
  // A hold count that never runs out.
  static constexpr std::size_t kForever = static_cast<std::size_t>(-1);
  // What the data port reads when no byte is waiting.
  static constexpr std::uint8_t kEmptyDataRead = 0xFE;

  // DeviceAccess. CreateFileA fails with `openError` when it is not 0;
  // CloseHandle fails with `closeError` when it is not 0, and with
  // ERROR_INVALID_HANDLE for any handle but an open kHandle. After a close,
  // every driver call fails with ERROR_INVALID_HANDLE until the next open.
  HANDLE CreateFileA(const char* path, DWORD desiredAccess, DWORD shareMode,
                     DWORD creationDisposition,
                     DWORD flagsAndAttributes) override;
  bool DeviceIoControl(HANDLE device, DWORD controlCode, const void* inBuffer,
                       DWORD inSize, void* outBuffer, DWORD outSize,
                       DWORD* bytesReturned) override;
  bool CloseHandle(HANDLE device) override;
  DWORD GetLastError() const override { return lastError_; }

  // A connection on kHandle that reports to `errors`.
  CardConnection Connect(ErrorReporter* errors) { return {this, kHandle, errors}; }

  // Makes card memory `memoryWords` zero words long with the control tables
  // at `memMapAddress`, and writes the memory size where the card keeps it:
  // the two words after `memMapAddress`, low word first (when they lie in
  // memory).
  void SetUpCard(std::uint32_t memoryWords, CardAddress memMapAddress);

  // Fails the calls of `code` from its `fromCall`-th call on (counting from
  // 1, every call of that code counted, failed ones too): only that call
  // (kOnce) or it and every later one (kAlways). Failed calls change nothing.
  void FailCall(DWORD code, std::size_t fromCall, FaultRepeat repeat,
                DWORD error);
  // Fails every WriteCardMemory that touches `words` words from `first`.
  void FailWritesTouching(CardAddress first, std::uint32_t words, DWORD error);
  // Status bit 6 (cannot take a byte) reads as set on the next `reads` status
  // reads; kForever for all of them. HoldCannotWrite(K - 1) clears it on
  // exactly the K-th read.
  void HoldCannotWrite(std::size_t reads) { cannotWriteHold_ = reads; }
  // Status bit 7 (nothing waiting) reads as set on the next `reads` status
  // reads even when bytes wait; kForever for all of them.
  void HoldNothingWaiting(std::size_t reads) { nothingWaitingHold_ = reads; }
  void QueueData(const std::vector<std::uint8_t>& bytes);

  // Card memory by address; Peek gives 0 beyond memory, Poke grows it.
  std::vector<std::uint16_t> Peek(CardAddress address, std::uint32_t count) const;
  void Poke(CardAddress address, const std::vector<std::uint16_t>& words);

  // The recorded calls of one code, in order, and how many there were.
  std::vector<DriverCall> CallsOf(DWORD code) const;
  std::size_t CountOf(DWORD code) const;
  // The bytes written to the ports by calls that succeeded, in order.
  std::vector<PortWrite> PortWrites() const;
  // How many ReadPortByte calls asked for `port`, failed ones included.
  std::size_t ReadsOfPort(DWORD port) const;

  std::vector<DriverCall> calls;
  std::vector<OpenCall> opens;
  std::size_t closes = 0;
  // calls.size() at the last successful CloseHandle.
  std::size_t callsBeforeClose = 0;
  DWORD openError = 0;
  DWORD closeError = 0;

  std::vector<std::uint16_t> memory;
  CardAddress memMapAddress = 0;
  DWORD driverMode = 1;
  std::deque<std::uint8_t> dataQueue;
  bool mpuAnswers = true;
  bool uartMode = false;
  // A ReadCardMemory failed by FailCall still fills the host buffer with
  // kScribble, as a driver that gave up half way might.
  bool failedReadsScribble = false;
  static constexpr std::uint16_t kScribble = 0xDEAD;

 private:
  struct Fault {
    DWORD code;
    std::size_t fromCall;
    FaultRepeat repeat;
    DWORD error;
  };
  struct RangeFault {
    std::uint64_t first;
    std::uint64_t end;
    DWORD error;
  };

  // Each returns 0 on success or the error code of the failure.
  DWORD Decode(DriverCall& call) const;
  DWORD Answer(DriverCall& call, void* out, DWORD outSize);
  DWORD ReadPort(DriverCall& call, void* out, DWORD outSize);
  DWORD WritePort(DriverCall& call);
  DWORD MoveWords(DriverCall& call, bool toCard);
  std::uint8_t NextStatus();
  void TakeCommand(std::uint8_t command);
  void TakeData(std::uint8_t byte);
  void ScribbleOnHostBuffer(const DriverCall& call);

  DWORD lastError_ = ERROR_SUCCESS;
  bool closed_ = false;
  std::map<DWORD, std::size_t> callsByCode_;
  std::vector<Fault> faults_;
  std::vector<RangeFault> rangeFaults_;
  std::size_t cannotWriteHold_ = 0;
  std::size_t nothingWaitingHold_ = 0;
  int addressBytesDue_ = 0;
  std::uint32_t pendingAddress_ = 0;
};

}  // namespace kestrun

#endif  // KESTRUN_CARD_FAKE_DEVICE_H_
