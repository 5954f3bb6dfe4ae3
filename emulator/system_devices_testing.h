// What the device tests of both systems share: input buffers built as the
// loader builds them, a small card, and a fixture that points
// KESTRUN_DEVICES at a scratch folder holding that card and reaches it
// through SystemDevices(). Header-only, tests only.
//
// Thread rules: a fixture belongs to one test.
#ifndef KESTRUN_EMULATOR_SYSTEM_DEVICES_TESTING_H_
#define KESTRUN_EMULATOR_SYSTEM_DEVICES_TESTING_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/card_files.h"
#include "emulator/card_image.h"
#include "emulator/card_layout.h"
#include "platform/control_codes.h"
#include "platform/device.h"
#include "platform/temp_folder.h"

namespace kestrun::fixtures {

// Sets KESTRUN_DEVICES to `folder`, or removes it when `folder` is empty;
// each system's device test defines it.
void SetDevicesVariable(const std::string& folder);

using Bytes = std::vector<unsigned char>;

// Input buffers as the loader builds them: u32 fields little-endian, host
// addresses at the host's pointer width, least significant byte first.
inline void Put32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
inline void PutAddress(Bytes& bytes, const void* address) {
  auto value = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t i = 0; i < sizeof value; ++i)
    bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
inline Bytes U32(std::uint32_t value) {
  Bytes b;
  Put32(b, value);
  return b;
}
inline Bytes PortWrite(std::uint32_t port, std::uint8_t value) {
  Bytes b = U32(port);
  b.push_back(value);
  return b;
}
inline Bytes Memory(std::uint32_t page, std::uint32_t offset,
                    std::uint32_t count, const void* buffer) {
  Bytes b;
  Put32(b, page);
  Put32(b, offset);
  Put32(b, count);
  PutAddress(b, buffer);
  return b;
}
inline Bytes Address(const void* address) {
  Bytes b;
  PutAddress(b, address);
  return b;
}

// 0x18000 words: one whole page and half of the second; control area at
// 0x10000.
inline CardLayout SmallLayout() {
  CardLayout layout;
  layout.memorySize = 0x18000;
  layout.memMapAdd = 0x10000;
  layout.table = {
      {0, 0x18000}, {2, 0}, {3, 0x10000}, {1, 0x100E8}, {0xFFFF, 0x18000}};
  return layout;
}

inline std::string DevicePath(const std::string& name) {
  return "\\\\.\\" + name;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    SetDevicesVariable(folder_.path());
    CardFileError error;
    ASSERT_TRUE(CreateCard(folder_.File("card"), SmallLayout(), false, &error))
        << error.reason;
  }
  void TearDown() override {
    for (HANDLE handle : open_) devices().CloseHandle(handle);
    SetDevicesVariable("");
  }

  static DeviceAccess& devices() { return SystemDevices(); }

  HANDLE Open(const std::string& name = "card") {
    HANDLE handle = devices().CreateFileA(DevicePath(name).c_str(),
                                          GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (handle != INVALID_HANDLE_VALUE) open_.push_back(handle);
    return handle;
  }
  void Close(HANDLE handle) {
    EXPECT_TRUE(devices().CloseHandle(handle));
    std::erase(open_, handle);
  }

  bool Call(HANDLE handle, DWORD code, const Bytes& input,
            void* output = nullptr, DWORD outputSize = 0) {
    DWORD returned = 0xDEAD;
    return devices().DeviceIoControl(handle, code, input.data(),
                                     static_cast<DWORD>(input.size()), output,
                                     outputSize, &returned);
  }
  std::uint8_t ReadPort(HANDLE handle, std::uint32_t port) {
    std::uint8_t value = 0x55;
    EXPECT_TRUE(Call(handle, kIoctlReadPortByte, U32(port), &value, 1));
    return value;
  }
  void WritePort(HANDLE handle, std::uint32_t port, std::uint8_t value) {
    EXPECT_TRUE(Call(handle, kIoctlWritePortByte, PortWrite(port, value)));
  }
  std::uint32_t MemMap(HANDLE handle) {
    std::uint32_t result = 0;
    EXPECT_TRUE(Call(handle, kIoctlGetMemMapAddress, Address(&result)));
    return result;
  }

  // Changes the closed card's image directly.
  void OnImage(const std::function<void(CardImage&)>& change) {
    auto card = CardImage::OpenExclusive(folder_.File("card"), nullptr);
    ASSERT_NE(card, nullptr);
    change(*card);
  }
  std::unique_ptr<const CardImage> View() {
    return CardImage::OpenReadOnly(folder_.File("card"), nullptr);
  }

  TempFolder folder_;
  std::vector<HANDLE> open_;
};

}  // namespace kestrun::fixtures

#endif  // KESTRUN_EMULATOR_SYSTEM_DEVICES_TESTING_H_
