// RecordingDevice: device access for tests that forwards every call to the
// device behind it (an emulated card, a script) and records it: each open
// with its arguments, each DeviceIoControl with its exact input bytes, its
// result and its error code, each flush, each close. It answers nothing
// itself.
//
// The recorded fields of a driver call are read from its input bytes by the
// layout of platform/control_codes.h; an input not of its call's size leaves
// them 0. The byte a ReadPortByte returned and the address a
// GetMemMapAddress reported are recorded from what the call gave back.
//
// Thread rules: one thread at a time, as the device behind it.
#ifndef KESTRUN_CARD_RECORDING_DEVICE_H_
#define KESTRUN_CARD_RECORDING_DEVICE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "card/driver.h"
#include "platform/device.h"

namespace kestrun {

// One DeviceIoControl as the device was asked it. Fields that the call does
// not carry stay 0.
struct DriverCall {
  DWORD code = 0;
  std::vector<std::uint8_t> input;  // the input buffer, byte for byte
  DWORD outputSize = 0;
  bool ok = false;
  DWORD error = 0;  // the error code of a failed call

  DWORD port = 0;          // ReadPortByte, WritePortByte
  std::uint8_t value = 0;  // the byte written, or the byte read (when ok)
  std::uint32_t page = 0;  // ReadCardMemory, WriteCardMemory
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

class RecordingDevice : public DeviceAccess {
 public:
  explicit RecordingDevice(DeviceAccess& behind) : behind_(behind) {}

  HANDLE CreateFileA(const char* path, DWORD desiredAccess, DWORD shareMode,
                     DWORD creationDisposition,
                     DWORD flagsAndAttributes) override;
  bool DeviceIoControl(HANDLE device, DWORD controlCode, const void* inBuffer,
                       DWORD inSize, void* outBuffer, DWORD outSize,
                       DWORD* bytesReturned) override;
  bool FlushFileBuffers(HANDLE device) override;
  bool CloseHandle(HANDLE device) override;
  DWORD GetLastError() const override { return behind_.GetLastError(); }

  // The recorded calls of one code, in order, and how many there were.
  std::vector<DriverCall> CallsOf(DWORD code) const;
  std::size_t CountOf(DWORD code) const;
  // The bytes written to the ports by calls that succeeded, in order.
  std::vector<PortWrite> PortWrites() const;
  // How many ReadPortByte calls asked for `port`, failed ones included.
  std::size_t ReadsOfPort(DWORD port) const;

  std::vector<DriverCall> calls;
  std::vector<OpenCall> opens;
  // calls.size() at each FlushFileBuffers, failed ones included, and
  // whether each succeeded: where the flushes fell among the driver calls.
  std::vector<std::size_t> flushes;
  std::vector<bool> flushResults;
  // Successful closes, and calls.size() at the last of them.
  std::size_t closes = 0;
  std::size_t callsBeforeClose = 0;

 private:
  DeviceAccess& behind_;
};

}  // namespace kestrun

#endif  // KESTRUN_CARD_RECORDING_DEVICE_H_
