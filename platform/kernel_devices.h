// KernelDevices(): the device access layer of Windows itself. Each call goes
// to kernel32 unchanged (CreateFileA with no security attributes and no
// template, DeviceIoControl synchronously with exactly the caller's buffers,
// CloseHandle, GetLastError), so "\\.\NAME" reaches the kernel driver that
// made that device, and every failure carries the system's own error code.
// Handles are the system's, held as numbers; INVALID_HANDLE_VALUE is -1 here
// and there.
//
// Built on Windows only; SystemDevices() chooses it there.
//
// Thread rules: no state of its own; the system keeps the last error per
// thread.
#ifndef KESTRUN_PLATFORM_KERNEL_DEVICES_H_
#define KESTRUN_PLATFORM_KERNEL_DEVICES_H_

#include "platform/device.h"

namespace kestrun {

// The one kernel device access of the process.
DeviceAccess& KernelDevices();

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_KERNEL_DEVICES_H_
