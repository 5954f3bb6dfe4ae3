// Device access: the Win32 calls through which the loader reaches the card's
// driver. The loader's code takes this interface; tests hand it a fake that
// records every call, and SystemDevices() is the real implementation: the
// emulated cards in the devices folder, or on Windows the system's devices.
//
// Thread rules: one DeviceAccess may be used from several threads; the last
// error is kept per thread, as Win32 keeps it.
#ifndef KESTRUN_PLATFORM_DEVICE_H_
#define KESTRUN_PLATFORM_DEVICE_H_

#include "platform/win32_types.h"

namespace kestrun {

class DeviceAccess {
 public:
  virtual ~DeviceAccess() = default;

  // Opens the device path "\\.\NAME". Returns the handle, or
  // INVALID_HANDLE_VALUE with the last error set.
  virtual HANDLE CreateFileA(const char* path, DWORD desiredAccess,
                             DWORD shareMode, DWORD creationDisposition,
                             DWORD flagsAndAttributes) = 0;

  // Sends one control code with its input buffer. Returns true on success,
  // false with the last error set. `bytesReturned` may be null.
  virtual bool DeviceIoControl(HANDLE device, DWORD controlCode,
                               const void* inBuffer, DWORD inSize,
                               void* outBuffer, DWORD outSize,
                               DWORD* bytesReturned) = 0;

  // Makes what was written to the device stay through a loss of the host's
  // power, as Win32 FlushFileBuffers: true once it has, false with the last
  // error set. An emulated card flushes its image to the disk; a real card
  // behind its driver holds the words once each write returns, so the
  // system's devices answer true at once, without a call.
  virtual bool FlushFileBuffers(HANDLE device) = 0;

  // Closes a handle. Returns false with the last error set if it was not open.
  virtual bool CloseHandle(HANDLE device) = 0;

  // The error code of this thread's last failed call.
  virtual DWORD GetLastError() const = 0;
};

// The process's device access: "\\.\NAME" is the emulated card whose image is
// the file NAME in $KESTRUN_DEVICES (default /var/lib/kestrun/devices). On
// Windows that holds only while KESTRUN_DEVICES is set and not empty;
// otherwise the calls go to the system (kernel32) and the card's driver.
DeviceAccess& SystemDevices();

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_DEVICE_H_
