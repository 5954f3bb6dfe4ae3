// The device \\.\Korel40-0 through the Windows kernel: CreateFileA and
// DeviceIoControl on the stand-in driver korel40.sys, served by
// korel40-server from a card in the factory state. Run under Wine by
// tests/windows/korel40_test.sh, which installs the driver, starts the
// server on a new card and looks at the card afterwards.
//
// Two tests are for states the script sets up and says so in the
// environment: KOREL40_FAULT_ERROR=N, the card has a fault failing
// SetDriverMode with error N; KOREL40_SERVICE_STOPPED=1, the driver's
// service is stopped. Without it they skip.
#include "platform/windows_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/control_codes.h"
#include "platform/win32_types.h"

namespace kestrun {
namespace {

constexpr const char* kDevicePath = "\\\\.\\Korel40-0";
constexpr std::uint32_t kFactoryMemMapAdd = 0x200000;
constexpr std::uint32_t kFreePage = 0x30;  // free memory on a factory card

::HANDLE Open() {
  return ::CreateFileA(kDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Opened(::HANDLE handle) {
  return handle != reinterpret_cast<::HANDLE>(-1);
}

// The device as one open handle.
class Device {
 public:
  Device() : handle_(Open()), openError_(::GetLastError()) {}
  ~Device() {
    if (Opened(handle_)) ::CloseHandle(handle_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool ok() const { return Opened(handle_); }
  ::DWORD openError() const { return openError_; }

  // One call; the last error when it fails, else 0 with `returned` set.
  ::DWORD Call(std::uint32_t code, const void* input, ::DWORD inputSize,
               void* output = nullptr, ::DWORD outputSize = 0,
               ::DWORD* returned = nullptr) {
    ::DWORD bytes = 0;
    if (!::DeviceIoControl(handle_, code, const_cast<void*>(input), inputSize,
                           output, outputSize, &bytes, nullptr)) {
      ::DWORD error = ::GetLastError();
      return error == 0 ? 0xFFFFFFFFu : error;
    }
    if (returned != nullptr) *returned = bytes;
    return 0;
  }

  ::DWORD Port(std::uint32_t port, std::uint8_t* value) {
    ::DWORD returned = 0;
    ::DWORD error =
        Call(kIoctlReadPortByte, &port, sizeof port, value, 1, &returned);
    if (error == 0 && returned != 1) return 0xFFFFFFFEu;
    return error;
  }
  ::DWORD WritePort(std::uint32_t port, std::uint8_t value) {
    unsigned char in[kWritePortInputSize];
    std::memcpy(in, &port, 4);
    in[4] = value;
    return Call(kIoctlWritePortByte, in, sizeof in);
  }
  // A memory call as a 32-bit program makes it: 16 bytes, the host
  // address in 4 (so it must lie below 4 GB).
  ::DWORD Memory32(std::uint32_t code, std::uint32_t address,
                   std::uint32_t count, const void* host) {
    MemoryCall call;
    call.page = address >> 16;
    call.offset = address & 0xFFFF;
    call.count = count;
    call.hostAddress = reinterpret_cast<std::uintptr_t>(host);
    MemoryCallInput input = EncodeMemoryCall(call, 4);
    if (input.size != 16) return 0xFFFFFFFDu;
    return Call(code, input.bytes.data(), input.size);
  }
  ::DWORD Memory(std::uint32_t code, std::uint32_t address,
                 std::uint32_t count, const void* host) {
    unsigned char in[kMemoryInputSize];
    std::uint32_t page = address >> 16;
    std::uint32_t offset = address & 0xFFFF;
    std::memcpy(in, &page, 4);
    std::memcpy(in + 4, &offset, 4);
    std::memcpy(in + 8, &count, 4);
    std::memcpy(in + 12, &host, kHostAddressSize);
    return Call(code, in, sizeof in);
  }

 private:
  ::HANDLE handle_;
  ::DWORD openError_;
};

// A handle on the device once the card is free. The card server lets the
// card go when the driver hears that the last handle was closed, which Wine
// tells it after CloseHandle has returned: a test that opens the device
// right after another closed it waits for that (10 s at most), by a status
// read, which changes nothing on the card.
std::unique_ptr<Device> OpenReleased() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto device = std::make_unique<Device>();
    std::uint8_t value = 0;
    ::DWORD error = device->ok() ? device->Port(1, &value)
                                 : device->openError();
    if (error != ERROR_SHARING_VIOLATION ||
        std::chrono::steady_clock::now() >= deadline)
      return device;
    device.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The calls reach the card, and the words and the memory map address move
// between the card and this process's own memory at the addresses given:
// only the caller holds the pattern written, and only the caller's buffers
// can show it read back.
TEST(Korel40DeviceTest, CallsReachTheCardThroughTheCallersMemory) {
  std::unique_ptr<Device> opened = OpenReleased();
  Device& device = *opened;
  ASSERT_TRUE(device.ok()) << "open: error " << device.openError();

  std::uint32_t memMap = 0xDEADBEEF;
  const void* memMapAt = &memMap;
  ASSERT_EQ(device.Call(kIoctlGetMemMapAddress, &memMapAt, kMemMapInputSize),
            0u);
  EXPECT_EQ(memMap, kFactoryMemMapAdd);

  std::vector<std::uint16_t> written(kMaxTransferWords);
  for (std::uint32_t i = 0; i < written.size(); ++i)
    written[i] = static_cast<std::uint16_t>(i * 7 + 3);
  ASSERT_EQ(device.Memory(kIoctlWriteCardMemory, kFreePage << 16,
                          kMaxTransferWords, written.data()),
            0u);
  // Read back into a buffer at an odd address, with a guard byte each side.
  std::vector<unsigned char> read(2 * kMaxTransferWords + 3, 0xA5);
  ASSERT_EQ(device.Memory(kIoctlReadCardMemory, kFreePage << 16,
                          kMaxTransferWords, read.data() + 1),
            0u);
  EXPECT_EQ(std::memcmp(read.data() + 1, written.data(), 2 * written.size()),
            0);
  EXPECT_EQ(read.front(), 0xA5);
  EXPECT_EQ(read[2 * kMaxTransferWords + 1], 0xA5);

  std::uint16_t tail[4] = {};
  ASSERT_EQ(device.Memory(kIoctlReadCardMemory, (kFreePage << 16) + 0x7FFC, 4,
                          tail),
            0u);
  EXPECT_EQ(tail[3], static_cast<std::uint16_t>(0x7FFF * 7 + 3));

  std::uint8_t value = 0;
  ASSERT_EQ(device.Port(1, &value), 0u);
  EXPECT_EQ(value, 0xBF);  // idle, nothing waiting
  ASSERT_EQ(device.WritePort(1, 0x3F), 0u);  // UART mode
  ASSERT_EQ(device.Port(1, &value), 0u);
  EXPECT_EQ(value, 0x3F);  // the acknowledge waiting
  ASSERT_EQ(device.Port(0, &value), 0u);
  EXPECT_EQ(value, 0xFE);
  ASSERT_EQ(device.WritePort(1, 0xFF), 0u);  // out of UART mode, no answer
  ASSERT_EQ(device.Port(1, &value), 0u);
  EXPECT_EQ(value, 0xBF);

  std::uint32_t mode = 1;
  EXPECT_EQ(device.Call(kIoctlSetDriverMode, &mode, sizeof mode), 0u);
}

// Memory of this process below 4 GB, where a 32-bit program's memory
// always lies: committed at the first free address found there.
class LowMemory {
 public:
  explicit LowMemory(std::size_t size) {
    for (std::uintptr_t at = 0x10000000u; at < 0xF0000000u && data_ == nullptr;
         at += 0x01000000u)
      data_ = static_cast<unsigned char*>(
          ::VirtualAlloc(reinterpret_cast<void*>(at), size,
                         MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }
  ~LowMemory() {
    if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
  }
  LowMemory(const LowMemory&) = delete;
  LowMemory& operator=(const LowMemory&) = delete;

  unsigned char* data() const { return data_; }

 private:
  unsigned char* data_ = nullptr;
};

// The 32-bit layout through the kernel: 16-byte memory calls and a 4-byte
// GetMemMapAddress, with buffers below 4 GB, write the card's words and
// read them back, as the 32-bit programs' calls do on the card's own
// driver. The script finds the calls in the card's trace with their sizes.
TEST(Korel40DeviceTest, ThirtyTwoBitLayoutReachesTheCard) {
  std::unique_ptr<Device> opened = OpenReleased();
  Device& device = *opened;
  ASSERT_TRUE(device.ok()) << "open: error " << device.openError();
  constexpr std::size_t kBytes = 2 * kMaxTransferWords;
  LowMemory low(3 * kBytes);
  ASSERT_NE(low.data(), nullptr) << "no free memory below 4 GB";
  // In 64 bits: on 32-bit x86 every address is below 4 GB.
  ASSERT_LT(std::uint64_t{reinterpret_cast<std::uintptr_t>(low.data())} +
                3 * kBytes,
            std::uint64_t{1} << 32);

  std::uint32_t* memMap = reinterpret_cast<std::uint32_t*>(low.data());
  *memMap = 0xDEADBEEF;
  const std::uint32_t memMapAt =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(memMap));
  ASSERT_EQ(device.Call(kIoctlGetMemMapAddress, &memMapAt, sizeof memMapAt),
            0u);
  EXPECT_EQ(*memMap, kFactoryMemMapAdd);

  // The second half of the free page, every word its own.
  constexpr std::uint32_t kAt = (kFreePage << 16) + 0x8000;
  unsigned char* written = low.data() + kBytes;
  for (std::uint32_t i = 0; i < kMaxTransferWords; ++i) {
    const auto word = static_cast<std::uint16_t>(i * 13 + 5);
    std::memcpy(written + 2 * i, &word, 2);
  }
  ASSERT_EQ(device.Memory32(kIoctlWriteCardMemory, kAt, kMaxTransferWords,
                            written),
            0u);
  // Read back at an odd address, a guard byte each side.
  unsigned char* read = low.data() + 2 * kBytes;
  std::memset(read, 0xA5, kBytes);
  ASSERT_EQ(device.Memory32(kIoctlReadCardMemory, kAt, kMaxTransferWords - 1,
                            read + 1),
            0u);
  EXPECT_EQ(std::memcmp(read + 1, written, kBytes - 2), 0);
  EXPECT_EQ(read[0], 0xA5);
  EXPECT_EQ(read[kBytes - 1], 0xA5);

  // The words are the card's: a 64-bit program's call reads them too.
  std::uint16_t last = 0;
  ASSERT_EQ(device.Memory(kIoctlReadCardMemory, kAt + kMaxTransferWords - 1,
                          1, &last),
            0u);
  EXPECT_EQ(last, static_cast<std::uint16_t>((kMaxTransferWords - 1) * 13 + 5));
  // A transfer too long for the driver is refused in this layout too.
  EXPECT_EQ(device.Memory32(kIoctlReadCardMemory, kAt, kMaxTransferWords + 1,
                            read),
            87u);
}

// A refused call fails with the card's own Win32 error code.
TEST(Korel40DeviceTest, RefusedCallsGiveTheCardsErrors) {
  std::unique_ptr<Device> opened = OpenReleased();
  Device& device = *opened;
  ASSERT_TRUE(device.ok()) << "open: error " << device.openError();
  std::uint32_t word = 0;
  std::uint64_t fiveBytes = 1;
  std::uint32_t port = 2;
  std::uint16_t words[4] = {};
  EXPECT_EQ(device.Call(0x9C40A4FCu, &word, sizeof word), 1u);
  EXPECT_EQ(device.Call(kIoctlSetDriverMode, &fiveBytes, 5), 87u);
  EXPECT_EQ(device.Call(kIoctlSetDriverMode, nullptr, 0), 87u);
  std::uint8_t value = 0;
  EXPECT_EQ(device.Call(kIoctlReadPortByte, &port, sizeof port, &value, 1),
            87u);
  port = 1;
  EXPECT_EQ(device.Call(kIoctlReadPortByte, &port, sizeof port), 87u);
  EXPECT_EQ(device.Memory(kIoctlReadCardMemory, kFreePage << 16,
                          kMaxTransferWords + 1, words),
            87u);
  EXPECT_EQ(device.Memory(kIoctlWriteCardMemory, 0x3FFFFE, 4, words), 87u);
  // An address that is not mapped in this process cannot be read or
  // written: ERROR_NOACCESS, and the card's words stay as they were.
  EXPECT_EQ(device.Memory(kIoctlWriteCardMemory, (kFreePage << 16) + 0x100,
                          4, reinterpret_cast<void*>(0x10)),
            998u);
  EXPECT_EQ(device.Memory(kIoctlReadCardMemory, kFreePage << 16, 4,
                          reinterpret_cast<void*>(0x10)),
            998u);
  ASSERT_EQ(device.Memory(kIoctlReadCardMemory, (kFreePage << 16) + 0x100, 4,
                          words),
            0u);
  EXPECT_EQ(words[0], static_cast<std::uint16_t>(0x100 * 7 + 3));
}

// Whether a handle holds the card: the driver mode can be set through it.
// ERROR_SHARING_VIOLATION when another handle holds it. Wine does not wait
// for the driver's answer to an open, so an open refused by the card is a
// handle whose every call fails with the open's error.
::DWORD HoldsTheCard(Device& device) {
  if (!device.ok()) return device.openError();
  std::uint32_t mode = 1;
  return device.Call(kIoctlSetDriverMode, &mode, sizeof mode);
}

// One handle holds the card; another is refused with a sharing violation
// until the first is closed, and then the card opens again.
TEST(Korel40DeviceTest, OneHandleHoldsTheCard) {
  std::unique_ptr<Device> first = OpenReleased();
  ASSERT_EQ(HoldsTheCard(*first), 0u);
  {
    Device second;
    EXPECT_EQ(HoldsTheCard(second), 32u);
    EXPECT_EQ(HoldsTheCard(second), 32u);
  }
  EXPECT_EQ(HoldsTheCard(*first), 0u);
  first.reset();
  // The driver hears of a closed handle after CloseHandle has returned.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    Device again;
    ::DWORD error = HoldsTheCard(again);
    if (error == 0) break;
    ASSERT_EQ(error, 32u);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the card was not released";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A fault set on the card fails its call with the fault's error code.
TEST(Korel40DeviceTest, FaultedCallGivesItsError) {
  const char* expected = std::getenv("KOREL40_FAULT_ERROR");
  if (expected == nullptr) GTEST_SKIP() << "no fault set on the card";
  std::unique_ptr<Device> opened = OpenReleased();
  Device& device = *opened;
  ASSERT_TRUE(device.ok()) << "open: error " << device.openError();
  std::uint32_t mode = 1;
  EXPECT_EQ(device.Call(kIoctlSetDriverMode, &mode, sizeof mode),
            std::strtoul(expected, nullptr, 0));
  // Nothing else fails.
  std::uint8_t value = 0;
  EXPECT_EQ(device.Port(1, &value), 0u);
}

// With the driver's service stopped there is no device to open.
TEST(Korel40DeviceTest, NoDeviceWithTheServiceStopped) {
  if (std::getenv("KOREL40_SERVICE_STOPPED") == nullptr)
    GTEST_SKIP() << "the service is running";
  Device device;
  EXPECT_FALSE(device.ok());
  EXPECT_EQ(device.openError(), 2u);
}

}  // namespace
}  // namespace kestrun
