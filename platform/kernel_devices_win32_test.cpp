// KernelDevices(): each call reaches kernel32 and comes back with the
// system's own result and error code.
#include "platform/windows_api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/control_codes.h"
#include "platform/kernel_devices.h"

namespace kestrun {
namespace {

// An ordinary file of its own in the temporary folder, removed at the end.
class ScratchFile {
 public:
  ScratchFile() {
    path_ = (std::filesystem::temp_directory_path() /
             ("kestrun-kernel-devices-" +
              std::to_string(::GetCurrentProcessId())))
                .string();
    std::ofstream(path_, std::ios::binary) << "not a device";
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(KernelDevicesTest, AMissingDeviceFailsWithTheSystemsError) {
  DeviceAccess& devices = KernelDevices();
  EXPECT_EQ(devices.CreateFileA("\\\\.\\Korel40-0",
                                GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_WRITE, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  const DWORD error = devices.GetLastError();
  EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == 3 /*PATH_NOT_FOUND*/)
      << error;
}

TEST(KernelDevicesTest, ControlCallsReachTheSystemWithTheCallersBuffers) {
  ScratchFile file;
  DeviceAccess& devices = KernelDevices();
  HANDLE handle =
      devices.CreateFileA(file.path().c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << devices.GetLastError();

  // A file has no card driver behind it: the system refuses the card's
  // code, and the same call made on kernel32 directly fails the same way.
  std::uint8_t input[4] = {1, 0, 0, 0};
  std::uint8_t output = 0x55;
  DWORD returned = 0xDEAD;
  EXPECT_FALSE(devices.DeviceIoControl(handle, kIoctlReadPortByte, input,
                                       sizeof input, &output, 1, &returned));
  const DWORD error = devices.GetLastError();
  EXPECT_NE(error, ERROR_SUCCESS);
  EXPECT_EQ(returned, 0u);
  ::DWORD direct = 0;
  EXPECT_FALSE(::DeviceIoControl(reinterpret_cast<::HANDLE>(handle),
                                 kIoctlReadPortByte, input, sizeof input,
                                 &output, 1, &direct, nullptr));
  EXPECT_EQ(::GetLastError(), error);

  EXPECT_TRUE(devices.CloseHandle(handle));
  EXPECT_FALSE(devices.CloseHandle(handle));
  EXPECT_EQ(devices.GetLastError(), ERROR_INVALID_HANDLE);
}

// A device path that the system serves, a named pipe, opens through the
// interface, and a control code its driver knows fills the caller's output:
// FSCTL_PIPE_PEEK gives four u32 (state, bytes waiting, messages, message
// length) and the bytes waiting.
TEST(KernelDevicesTest, ASystemDeviceAnswersThroughTheInterface) {
  const std::string path = "\\\\.\\pipe\\kestrun-kernel-devices-" +
                           std::to_string(::GetCurrentProcessId());
  ::HANDLE server = ::CreateNamedPipeA(
      path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64, 64,
      0, nullptr);
  ASSERT_NE(server, reinterpret_cast<::HANDLE>(INVALID_HANDLE_VALUE));
  DeviceAccess& devices = KernelDevices();
  HANDLE client = devices.CreateFileA(path.c_str(),
                                      GENERIC_READ | GENERIC_WRITE, 0,
                                      OPEN_EXISTING, 0);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << devices.GetLastError();
  ::DWORD written = 0;
  ASSERT_TRUE(::WriteFile(server, "abc", 3, &written, nullptr));

  constexpr DWORD kPipePeek = 0x0011400C;
  std::uint8_t output[32] = {};
  DWORD returned = 0;
  ASSERT_TRUE(devices.DeviceIoControl(client, kPipePeek, nullptr, 0, output,
                                      sizeof output, &returned))
      << devices.GetLastError();
  EXPECT_EQ(returned, 16u + 3u);
  EXPECT_EQ(output[4], 3);  // bytes waiting
  EXPECT_EQ(std::string(reinterpret_cast<char*>(output) + 16, 3), "abc");

  EXPECT_TRUE(devices.CloseHandle(client));
  ::CloseHandle(server);
}

}  // namespace
}  // namespace kestrun
