#include "platform/windows_api.h"

#include "platform/kernel_devices.h"

namespace kestrun {
namespace {

::HANDLE SystemHandle(HANDLE handle) {
  return reinterpret_cast<::HANDLE>(handle);
}

class KernelDeviceAccess final : public DeviceAccess {
 public:
  HANDLE CreateFileA(const char* path, DWORD desiredAccess, DWORD shareMode,
                     DWORD creationDisposition,
                     DWORD flagsAndAttributes) override {
    // The leading :: selects the system function; without it the name would mean this member.
    return reinterpret_cast<HANDLE>(
        ::CreateFileA(path, desiredAccess, shareMode, nullptr,
                      creationDisposition, flagsAndAttributes, nullptr));
  }

  bool DeviceIoControl(HANDLE device, DWORD controlCode, const void* inBuffer,
                       DWORD inSize, void* outBuffer, DWORD outSize,
                       DWORD* bytesReturned) override {
    // A call without an OVERLAPPED needs somewhere to put the count.
    ::DWORD returned = 0;
    // The system takes the input as LPVOID but does not write it.
    const bool ok =
        ::DeviceIoControl(SystemHandle(device), controlCode,
                          const_cast<void*>(inBuffer), inSize, outBuffer,
                          outSize, &returned, nullptr) != 0;
    // A failed call reports 0 bytes, whatever the system left in the count, and a caller may pass
    // null to ignore it.
    if (bytesReturned != nullptr) *bytesReturned = ok ? returned : 0;
    return ok;
  }

  // A real card holds its words once a write returns: nothing to flush.
  bool FlushFileBuffers(HANDLE) override { return true; }

  bool CloseHandle(HANDLE device) override {
    return ::CloseHandle(SystemHandle(device)) != 0;
  }

  // Must follow the failed call on the same thread, before another system call replaces the code.
  DWORD GetLastError() const override { return ::GetLastError(); }
};

}  // namespace

DeviceAccess& KernelDevices() {
  static KernelDeviceAccess devices;
  return devices;
}

}  // namespace kestrun
