// SystemDevices() on Windows: the emulated cards while KESTRUN_DEVICES is
// set, the system's devices otherwise. And KESTRUN_DEVICES set the Windows
// way.
#include "platform/windows_api.h"

#include <stdlib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "emulator/system_devices_testing.h"
#include "platform/device.h"
#include "platform/temp_folder.h"

namespace kestrun {
namespace fixtures {

void SetDevicesVariable(const std::string& folder) {
  // An empty value removes the variable.
  ::_putenv_s("KESTRUN_DEVICES", folder.c_str());
}

}  // namespace fixtures

namespace {

using fixtures::SetDevicesVariable;

HANDLE OpenExisting(const std::string& path) {
  return SystemDevices().CreateFileA(path.c_str(),
                                     GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     OPEN_EXISTING, 0);
}

TEST(SystemDevicesWin32Test, WithoutTheVariableTheSystemAnswers) {
  SetDevicesVariable("");
  EXPECT_EQ(OpenExisting("\\\\.\\Korel40-0"), INVALID_HANDLE_VALUE);
  const DWORD error = SystemDevices().GetLastError();
  EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == 3 /*PATH_NOT_FOUND*/)
      << error;

  // Only the system opens an ordinary file; the emulated cards refuse any
  // path outside the device namespace.
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string file = folder.File("plain");
  std::ofstream(file) << "x";
  HANDLE handle = OpenExisting(file);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << SystemDevices().GetLastError();
  EXPECT_TRUE(SystemDevices().CloseHandle(handle));

  SetDevicesVariable(folder.path());
  EXPECT_EQ(OpenExisting(file), INVALID_HANDLE_VALUE);
  EXPECT_EQ(SystemDevices().GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenExisting("\\\\.\\.."), INVALID_HANDLE_VALUE);
  EXPECT_EQ(SystemDevices().GetLastError(), ERROR_INVALID_NAME);
  SetDevicesVariable("");
}

}  // namespace
}  // namespace kestrun
