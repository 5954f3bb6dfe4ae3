// ScriptedDevice: device access for tests that answers calls from a script
// the test gives, for exact call sequences and for failures no card makes.
// It models nothing: a scripted call gets its reply as written, whatever it
// asks. A call the script has no reply for goes to the device behind it (an
// emulated card), unchanged; without one, an open fails with
// ERROR_FILE_NOT_FOUND, a DeviceIoControl with ERROR_INVALID_FUNCTION and a
// close with ERROR_INVALID_HANDLE.
//
// Replies are kept per control code, used oldest first, each for one call.
//
// Thread rules: one thread at a time, as the device behind it.
#ifndef KESTRUN_CARD_SCRIPTED_DEVICE_H_
#define KESTRUN_CARD_SCRIPTED_DEVICE_H_

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "platform/device.h"

namespace kestrun {

// The answer to one DeviceIoControl.
struct ScriptedReply {
  DWORD error = ERROR_SUCCESS;  // ERROR_SUCCESS: the call succeeds
  // Copied to the caller's output buffer, as far as it reaches.
  std::vector<std::uint8_t> output;
  // For ReadCardMemory, failed or not: written to the host words that the
  // input buffer names, at most as many as it asks for.
  std::vector<std::uint16_t> hostWords;
};

class ScriptedDevice : public DeviceAccess {
 public:
  // `behind` may be null: then only scripted calls succeed.
  explicit ScriptedDevice(DeviceAccess* behind) : behind_(behind) {}

  // The next calls of `code` get `replies`, after any already scripted.
  void Reply(DWORD code, const std::vector<ScriptedReply>& replies);
  // The next CloseHandle fails with `error` without reaching the device.
  void FailNextClose(DWORD error) { closeErrors_.push_back(error); }
  // The next FlushFileBuffers fails with `error` without reaching the
  // device; without one scripted it goes to the device behind (none: true).
  void FailNextFlush(DWORD error) { flushErrors_.push_back(error); }

  HANDLE CreateFileA(const char* path, DWORD desiredAccess, DWORD shareMode,
                     DWORD creationDisposition,
                     DWORD flagsAndAttributes) override;
  bool DeviceIoControl(HANDLE device, DWORD controlCode, const void* inBuffer,
                       DWORD inSize, void* outBuffer, DWORD outSize,
                       DWORD* bytesReturned) override;
  bool FlushFileBuffers(HANDLE device) override;
  bool CloseHandle(HANDLE device) override;
  DWORD GetLastError() const override { return lastError_; }

 private:
  bool Answer(const ScriptedReply& reply, DWORD controlCode,
              const void* inBuffer, DWORD inSize, void* outBuffer,
              DWORD outSize, DWORD* bytesReturned);
  bool Failed(DWORD error);

  DeviceAccess* behind_;
  std::map<DWORD, std::deque<ScriptedReply>> replies_;
  std::deque<DWORD> flushErrors_;
  std::deque<DWORD> closeErrors_;
  DWORD lastError_ = ERROR_SUCCESS;
};

}  // namespace kestrun

#endif  // KESTRUN_CARD_SCRIPTED_DEVICE_H_
