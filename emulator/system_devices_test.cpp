/*
 * Drives the emulated cards through the same calls a loader makes: open a device path, send
 * control codes, read the last error, close. Tests that look into the image itself through View,
 * or set faults in it through OnImage, do so while no handle is open on the card, since an open
 * card is held exclusively. What a call left behind is therefore checked in the image after the
 * close, not in the driver's memory. The layers below are covered together: path and name checks,
 * the handle table, the driver's input checks, the MPU port, the trace and the faults.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/card_files.h"
#include "emulator/card_image.h"
#include "emulator/card_layout.h"
#include "emulator/system_devices.h"
#include "emulator/system_devices_testing.h"
#include "platform/control_codes.h"
#include "platform/device.h"
#include "platform/temp_folder.h"

namespace kestrun {
namespace {

using fixtures::Address;
using fixtures::Bytes;
using fixtures::DevicePath;
using fixtures::DeviceTest;
using fixtures::Memory;
using fixtures::PortWrite;
using fixtures::SetDevicesVariable;
using fixtures::SmallLayout;
using fixtures::U32;

// An outputSize of 0 also means that a null output pointer is passed.
struct CallCase {
  const char* name;
  DWORD code;
  Bytes input;
  DWORD outputSize;
  DWORD error;  // 0: the call succeeds
};

// Error 87 is ERROR_INVALID_PARAMETER and error 1 is ERROR_INVALID_FUNCTION. All cases run on one
// handle, so a refused call must also leave the card usable for the next case.
TEST_F(DeviceTest, DriverCallsTable) {
  // One word longer than the longest run accepted, so that the buffer really holds what the
  // 0x8001-word cases name and their refusal is due to the count alone.
  std::vector<std::uint16_t> words(0x8001);
  const void* buffer = words.data();
  std::uint32_t result = 0;
  // A memory call laid out for the other width's address: 16 bytes from a
  // 64-bit program, 20 from a 32-bit one. The in-process driver takes only
  // its own program's width.
  Bytes otherWidthMemory = Memory(0, 0, 1, buffer);
  // In a 64-bit program this cuts 20 bytes to 16; in a 32-bit one it pads 16 bytes with zeros to
  // 20.
  otherWidthMemory.resize(MemoryInputSize(sizeof(void*) == 8 ? 4 : 8));
  // A word's address is page * 0x10000 + offset, and this card ends at word 0x18000. A run must
  // stay inside its page: 0x8000 words at 0x8000 end exactly at 0x10000 and pass, while the same
  // run at 0x8001 is refused although memory goes on in page 1. On page 1, two words at 0x7FFE end
  // exactly at 0x18000 and pass; at 0x7FFF they are one word too long. A count of 0 is accepted,
  // but it does not excuse an offset of 0x10000.
  const CallCase cases[] = {
      {"read status", kIoctlReadPortByte, U32(1), 1, 0},
      {"read data", kIoctlReadPortByte, U32(0), 1, 0},
      {"read port with 5 bytes", kIoctlReadPortByte, PortWrite(1, 0), 1, 87},
      {"read port with 3 bytes", kIoctlReadPortByte, Bytes{1, 0, 0}, 1, 87},
      {"read port 2", kIoctlReadPortByte, U32(2), 1, 87},
      {"read port without output", kIoctlReadPortByte, U32(1), 0, 87},
      {"write command", kIoctlWritePortByte, PortWrite(1, 0x12), 0, 0},
      {"write data", kIoctlWritePortByte, PortWrite(0, 0x12), 0, 0},
      {"write port with 4 bytes", kIoctlWritePortByte, U32(1), 0, 87},
      {"write port 2", kIoctlWritePortByte, PortWrite(2, 0x12), 0, 87},
      {"read 0x8000 words at 0x8000", kIoctlReadCardMemory,
       Memory(0, 0x8000, 0x8000, buffer), 0, 0},
      {"read 0x8001 words", kIoctlReadCardMemory, Memory(0, 0, 0x8001, buffer),
       0, 87},
      {"read past the page end", kIoctlReadCardMemory,
       Memory(0, 0x8001, 0x8000, buffer), 0, 87},
      {"read up to memory end", kIoctlReadCardMemory,
       Memory(1, 0x7FFE, 2, buffer), 0, 0},
      {"read past memory end", kIoctlReadCardMemory,
       Memory(1, 0x7FFF, 2, buffer), 0, 87},
      {"read a page beyond memory", kIoctlReadCardMemory,
       Memory(2, 0, 1, buffer), 0, 87},
      {"read page 0x10000", kIoctlReadCardMemory, Memory(0x10000, 0, 1, buffer),
       0, 87},
      {"read offset 0x10000", kIoctlReadCardMemory,
       Memory(0, 0x10000, 0, buffer), 0, 87},
      {"read nothing", kIoctlReadCardMemory, Memory(1, 0, 0, buffer), 0, 0},
      {"read into no buffer", kIoctlReadCardMemory, Memory(0, 0, 1, nullptr), 0,
       87},
      {"read with the other width's address", kIoctlReadCardMemory,
       otherWidthMemory, 0, 87},
      {"write 0x8000 words", kIoctlWriteCardMemory,
       Memory(0, 0, 0x8000, buffer), 0, 0},
      {"write 0x8001 words", kIoctlWriteCardMemory,
       Memory(0, 0, 0x8001, buffer), 0, 87},
      {"write past the page end", kIoctlWriteCardMemory,
       Memory(0, 0xFFFF, 2, buffer), 0, 87},
      {"write past memory end", kIoctlWriteCardMemory,
       Memory(1, 0x8000, 1, buffer), 0, 87},
      {"write with the other width's address", kIoctlWriteCardMemory,
       otherWidthMemory, 0, 87},
      {"set driver mode", kIoctlSetDriverMode, U32(0), 0, 0},
      {"set driver mode with 8 bytes", kIoctlSetDriverMode,
       Memory(0, 0, 0, nullptr), 0, 87},
      {"get memory map address", kIoctlGetMemMapAddress, Address(&result), 0,
       0},
      {"get memory map address with 4 bytes", kIoctlGetMemMapAddress, U32(0), 0,
       87},
      {"get memory map address into nothing", kIoctlGetMemMapAddress,
       Address(nullptr), 0, 87},
      {"unknown code", 0x9C40A474u, U32(0), 0, 1},
      {"code 0", 0, Bytes{}, 0, 1},
  };
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t out = 0;
    bool ok = Call(handle, c.code, c.input, c.outputSize ? &out : nullptr,
                   c.outputSize);
    EXPECT_EQ(ok, c.error == 0);
    // Successes are checked as well: after a case that left 87, the next good call must bring the
    // last error back to 0.
    EXPECT_EQ(devices().GetLastError(), c.error);
  }
}

// A device access of its own folder (a dry run's over a card's copy) finds
// its cards there whatever the variable names, and holds a card as the
// process's device access does: the card is busy for every other opener.
TEST_F(DeviceTest, ADeviceAccessOverItsOwnFolderIgnoresTheVariable) {
  // Made while the variable still names the right folder; the change on the next line must affect
  // neither this object nor the card it opens.
  const std::unique_ptr<DeviceAccess> own = EmulatedDevicesIn(folder_.path());
  SetDevicesVariable(folder_.File("elsewhere"));
  const HANDLE held = own->CreateFileA(DevicePath("card").c_str(),
                                       GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(MemMapOn(*own, held), 0x10000u);
  // The process's own device access looks in the folder the variable names at the time of the
  // open, so here it finds no card at all. With the variable put back below, the same open finds
  // the card but meets the lock held through the other object.
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(devices().GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
  SetDevicesVariable(folder_.path());
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(devices().GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_TRUE(own->CloseHandle(held));
  // Closing the handle of one device access frees the card for the other.
  EXPECT_NE(Open(), INVALID_HANDLE_VALUE);
}

TEST_F(DeviceTest, ReadReturnsOneByteAndMemoryCallsReturnNone) {
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::uint8_t value = 0;
  // Starts at a value that neither call returns, so the 1 and the 0 checked below must have been
  // written by the calls.
  DWORD returned = 99;
  Bytes input = U32(1);
  ASSERT_TRUE(devices().DeviceIoControl(handle, kIoctlReadPortByte,
                                        input.data(), 4, &value, 1, &returned));
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(value, 0xBF);
  std::uint16_t word = 0;
  // The words travel through the address inside the input, not through the output buffer, which is
  // why a successful memory read still reports 0 bytes.
  input = Memory(0, 0, 1, &word);
  ASSERT_TRUE(devices().DeviceIoControl(
      handle, kIoctlReadCardMemory, input.data(),
      static_cast<DWORD>(input.size()), nullptr, 0, &returned));
  EXPECT_EQ(returned, 0u);
}

TEST_F(DeviceTest, WordsGoToCardMemoryAndBack) {
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Because 7 is odd, i * 7 + 3 gives a different 16-bit value for each of the 0x8000 words, so a
  // word that lands in the wrong place is noticed.
  std::vector<std::uint16_t> out(0x8000);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint16_t>(i * 7 + 3);
  ASSERT_TRUE(
      Call(handle, kIoctlWriteCardMemory, Memory(1, 0, 0x8000, out.data())));
  // Filled with one repeated value, which cannot equal the pattern: a read that succeeds without
  // delivering anything fails the comparison.
  std::vector<std::uint16_t> back(0x8000, 0xFFFF);
  ASSERT_TRUE(
      Call(handle, kIoctlReadCardMemory, Memory(1, 0, 0x8000, back.data())));
  EXPECT_EQ(back, out);
  // A refused write changes nothing.
  std::vector<std::uint16_t> junk(0x8001, 0x9999);
  EXPECT_FALSE(
      Call(handle, kIoctlWriteCardMemory, Memory(1, 0, 0x8001, junk.data())));
  // The first of these two words would still fit, at 0x17FFF. The check of that word below shows
  // that the run is refused whole and not cut to what fits.
  EXPECT_FALSE(
      Call(handle, kIoctlWriteCardMemory, Memory(1, 0x7FFF, 2, junk.data())));
  Close(handle);
  auto card = View();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->Word(0x10000), 3);
  // This is i = 0x7FFF: 0x7FFF * 7 + 3 = 0x37FFC, stored as 0x7FFC.
  EXPECT_EQ(card->Word(0x17FFF), static_cast<std::uint16_t>(0x7FFF * 7 + 3));
}

// Builds its own card from the factory layout instead of using the fixture's small one, then finds
// the table as a loader must: ask for its address first, then read from there.
TEST(FactoryCardDeviceTest, TableAsTheLoaderReadsIt) {
  TempFolder folder;
  ASSERT_TRUE(CreateCard(folder.File("factory"), FactoryLayout(0x400000), false,
                         nullptr));
  SetDevicesVariable(folder.path());
  DeviceAccess& devices = SystemDevices();
  HANDLE handle = devices.CreateFileA("\\\\.\\factory",
                                      GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  // The folder matters while the path is being opened; the handle must go on working after the
  // variable changes.
  SetDevicesVariable("");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::uint32_t memMap = 0;
  Bytes input = Address(&memMap);
  ASSERT_TRUE(devices.DeviceIoControl(
      handle, kIoctlGetMemMapAddress, input.data(),
      static_cast<DWORD>(input.size()), nullptr, 0, nullptr));
  EXPECT_EQ(memMap, 0x200000u);
  // 232 is 0xE8, the distance from the control area at 0x200000 to the first free word at
  // 0x2000E8, so this reads the whole area. The 0xAAAA filling shows that the zeros expected after
  // the entries were really read.
  std::vector<std::uint16_t> words(232, 0xAAAA);
  // The address splits into page and offset: 0x200000 / 0x10000 = page 0x20, offset 0.
  input = Memory(0x20, 0, 232, words.data());
  ASSERT_TRUE(devices.DeviceIoControl(
      handle, kIoctlReadCardMemory, input.data(),
      static_cast<DWORD>(input.size()), nullptr, 0, nullptr));
  // type, address low word, address high word
  const std::uint16_t expected[] = {
      0x0000, 0x0000, 0x0040,  // memory size 0x400000
      0x0002, 0x0000, 0x0000,  // ROM block at 0
      0x0003, 0x0000, 0x0020,  // control area at 0x200000
      0x0001, 0x00E8, 0x0020,  // free from 0x2000E8
      0xFFFF, 0x0000, 0x0040,  // end marker holding the memory size
  };
  for (std::size_t w = 0; w < std::size(expected); ++w)
    EXPECT_EQ(words[w], expected[w]) << "word " << w;
  for (std::size_t w = std::size(expected); w < words.size(); ++w)
    EXPECT_EQ(words[w], 0) << "word " << w;  // unused entries, empty banks
  std::uint8_t status = 0;
  input = U32(1);
  ASSERT_TRUE(devices.DeviceIoControl(handle, kIoctlReadPortByte, input.data(),
                                      4, &status, 1, nullptr));
  EXPECT_EQ(status, 0xBF);
  EXPECT_TRUE(devices.CloseHandle(handle));
  auto card = CardImage::OpenReadOnly(folder.File("factory"), nullptr);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->driverMode(), 1u);
  EXPECT_FALSE(card->mpu().uart);
}

// Follows one port session in order; each step depends on the queue and mode left by the one
// before. Status 0xBF is 0x3F with bit 7 set (nothing waiting), and 0x3F means that an answer
// waits.
TEST_F(DeviceTest, MpuExchanges) {
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadPort(handle, 1), 0xBF);
  WritePort(handle, 1, 0xFF);  // reset outside UART: acknowledged
  EXPECT_EQ(ReadPort(handle, 1), 0x3F);
  EXPECT_EQ(ReadPort(handle, 0), 0xFE);
  EXPECT_EQ(ReadPort(handle, 1), 0xBF);
  // An empty queue gives the same 0xFE as an acknowledgement, so the data byte alone proves
  // nothing; the status reads around it tell the two apart.
  EXPECT_EQ(ReadPort(handle, 0), 0xFE);  // nothing waiting
  WritePort(handle, 1, 0x3F);            // UART entry: acknowledged
  EXPECT_EQ(ReadPort(handle, 1), 0x3F);
  EXPECT_EQ(ReadPort(handle, 0), 0xFE);
  EXPECT_EQ(ReadPort(handle, 1), 0xBF);
  // Program Change on channel 3, then running status for channel 3 again.
  for (std::uint8_t byte : {0xC3, 0x05, 0x09, 0xC0, 0x00})
    WritePort(handle, 0, byte);
  WritePort(handle, 1, 0x55);  // ignored in UART mode
  EXPECT_EQ(ReadPort(handle, 1), 0xBF);
  // The control tables have moved, least significant byte first.
  EXPECT_EQ(MemMap(handle), 0x10000u);
  // In UART mode this command gets no answer, and the four data bytes after it go to the address
  // before any MIDI handling: 0x56 | 0x34 << 8 | 0x01 << 16 = 0x13456.
  WritePort(handle, 1, 0x04);
  for (std::uint8_t byte : {0x56, 0x34, 0x01, 0x00}) WritePort(handle, 0, byte);
  EXPECT_EQ(MemMap(handle), 0x13456u);
  WritePort(handle, 1, 0xFF);  // reset in UART: leaves it silently
  EXPECT_EQ(ReadPort(handle, 1), 0xBF);
  Close(handle);
  auto card = View();
  ASSERT_NE(card, nullptr);
  MpuState mpu = card->mpu();
  EXPECT_FALSE(mpu.uart);
  // 0xC3 0x05 set program 5 on channel 3, and the lone 0x09 reused that status and replaced it
  // with 9. The reset that followed emptied the queue and left UART mode but does not touch the
  // programs.
  EXPECT_EQ(mpu.programs[3], 9);
  EXPECT_EQ(mpu.programs[0], 0);
  EXPECT_EQ(card->memMapAdd(), 0x13456u);
}

// Both the driver mode and the unread answer live in the image, so a second open must find them as
// the first one left them.
TEST_F(DeviceTest, StateStaysWithTheCard) {
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // 0 differs from the mode 1 that the fixture's card starts with, so the check at the end cannot
  // pass by itself.
  ASSERT_TRUE(Call(handle, kIoctlSetDriverMode, U32(0)));
  WritePort(handle, 1, 0x3F);
  Close(handle);
  handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadPort(handle, 1), 0x3F);  // the acknowledgement still waits
  Close(handle);
  EXPECT_EQ(View()->driverMode(), 0u);
}

TEST_F(DeviceTest, TraceRecordsEveryCall) {
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::uint16_t words[4] = {};
  ReadPort(handle, 1);
  WritePort(handle, 1, 0xFF);
  ASSERT_TRUE(Call(handle, kIoctlWriteCardMemory, Memory(1, 0x10, 4, words)));
  // Page 2 begins at word 0x20000, beyond the card's 0x18000 words. The refused call must be
  // recorded too, with its arguments and its error.
  EXPECT_FALSE(Call(handle, kIoctlReadCardMemory, Memory(2, 0, 4, words)));
  ASSERT_TRUE(Call(handle, kIoctlSetDriverMode, U32(1)));
  MemMap(handle);
  EXPECT_FALSE(Call(handle, 0x12345678u, U32(0)));
  Close(handle);
  auto trace = View()->trace();
  // Has to stop the test on a mismatch: the loop below uses the trace's size to index the seven
  // expected entries.
  ASSERT_EQ(trace.size(), 7u);
  // The arguments depend on the code: port and byte for the port calls, page, offset and count for
  // the memory calls, the mode for the mode call. The memory map call keeps the address it gave in
  // arg1. An unknown code leaves all three at 0.
  struct Expected {
    std::uint32_t code, arg0, arg1, arg2, error;
    bool ok;
  };
  const Expected expected[] = {
      {kIoctlReadPortByte, 1, 0xBF, 0, 0, true},
      {kIoctlWritePortByte, 1, 0xFF, 0, 0, true},
      {kIoctlWriteCardMemory, 1, 0x10, 4, 0, true},
      {kIoctlReadCardMemory, 2, 0, 4, 87, false},
      {kIoctlSetDriverMode, 1, 0, 0, 0, true},
      {kIoctlGetMemMapAddress, 0, 0x10000, 0, 0, true},
      {0x12345678u, 0, 0, 0, 1, false},
  };
  for (std::size_t i = 0; i < trace.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(trace[i].code, expected[i].code);
    EXPECT_EQ(trace[i].arg0, expected[i].arg0);
    EXPECT_EQ(trace[i].arg1, expected[i].arg1);
    EXPECT_EQ(trace[i].arg2, expected[i].arg2);
    EXPECT_EQ(trace[i].error, expected[i].error);
    EXPECT_EQ(trace[i].ok, expected[i].ok);
  }
  EXPECT_FALSE(trace[6].decoded);
  // The pointer is part of the input, so the size follows the program's width: 20 bytes in a
  // 64-bit program, 16 in a 32-bit one.
  EXPECT_EQ(trace[2].inputSize, 12 + sizeof(void*));
}

TEST_F(DeviceTest, CallFaultFailsFromItsNthCall) {
  // Two call faults on different codes, each with its own count. The first hits just the second
  // memory write; the second leaves once at false and so fails every mode call from the first.
  OnImage([](CardImage& card) {
    CardFaultTable faults{};
    faults[0].kind = CardFaultKind::kCall;
    faults[0].code = kIoctlWriteCardMemory;
    faults[0].fromCall = 2;
    faults[0].once = true;
    faults[0].error = 1117;
    faults[1].kind = CardFaultKind::kCall;
    faults[1].code = kIoctlSetDriverMode;
    faults[1].fromCall = 1;
    faults[1].error = 5;
    card.setFaults(faults);
  });
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Each write uses its own value and its own address, so the image shows afterwards exactly which
  // of the three calls took effect.
  std::uint16_t word = 0x1111;
  EXPECT_TRUE(Call(handle, kIoctlWriteCardMemory, Memory(0, 1, 1, &word)));
  word = 0x2222;
  EXPECT_FALSE(Call(handle, kIoctlWriteCardMemory, Memory(0, 2, 1, &word)));
  EXPECT_EQ(devices().GetLastError(), 1117u);
  word = 0x3333;
  EXPECT_TRUE(Call(handle, kIoctlWriteCardMemory, Memory(0, 3, 1, &word)));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Call(handle, kIoctlSetDriverMode, U32(0)));
    EXPECT_EQ(devices().GetLastError(), 5u);
  }
  Close(handle);
  auto card = View();
  EXPECT_EQ(card->Word(1), 0x1111);
  EXPECT_EQ(card->Word(2), 0);  // the failed call wrote nothing
  EXPECT_EQ(card->Word(3), 0x3333);
  // The three refused calls asked for mode 0, so the mode must still be 1.
  EXPECT_EQ(card->driverMode(), 1u);
  CardFaultTable faults = card->faults();
  // The counter is read back from the image after the close. It includes the failed call and the
  // one after it, because counting goes on once the fault has fired.
  EXPECT_EQ(faults[0].callsSeen, 3u);
  EXPECT_TRUE(faults[0].fired);
  EXPECT_EQ(card->trace()[1].error, 1117u);
}

TEST_F(DeviceTest, StatusFaultsHoldTheirBit) {
  OnImage([](CardImage& card) {
    CardFaultTable faults{};
    faults[0].kind = CardFaultKind::kStatus;
    faults[0].statusBits = 0x40;
    card.setFaults(faults);
  });
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // 0xBF for an idle, empty card, with the held 0x40 added, gives 0xFF.
  EXPECT_EQ(ReadPort(handle, 1), 0xFF);  // busy and empty
  WritePort(handle, 1, 0xFF);            // the card still takes the byte
  // The reset queued its acknowledgement, so bit 7 is clear: 0x3F | 0x40 = 0x7F.
  EXPECT_EQ(ReadPort(handle, 1), 0x7F);
  Close(handle);
  // The new table replaces the old one whole, so bit 6 is no longer held. The acknowledgement was
  // not read before the close and is still queued in the image when the card is opened again.
  OnImage([](CardImage& card) {
    CardFaultTable faults{};
    faults[2].kind = CardFaultKind::kStatus;
    faults[2].statusBits = 0x80;
    card.setFaults(faults);
  });
  handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadPort(handle, 1), 0xBF);  // the waiting answer is hidden
  EXPECT_EQ(ReadPort(handle, 0), 0xFE);
}

// The range is words 0x10100 to 0x1010F. A write of 0x11 words from 0x100F0 ends on its first word
// and fails; 0x10 words end at 0x100FF and pass. The write at 0x1010F touches its last word, and
// the one at 0x10110 starts just behind it.
TEST_F(DeviceTest, WriteRangeFaultFailsTouchingWrites) {
  OnImage([](CardImage& card) {
    CardFaultTable faults{};
    faults[0].kind = CardFaultKind::kWriteRange;
    faults[0].firstWord = 0x10100;
    faults[0].wordCount = 0x10;
    faults[0].error = 1117;
    card.setFaults(faults);
  });
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::vector<std::uint16_t> words(0x20, 0x7777);
  EXPECT_FALSE(
      Call(handle, kIoctlWriteCardMemory, Memory(1, 0xF0, 0x11, words.data())));
  EXPECT_EQ(devices().GetLastError(), 1117u);
  EXPECT_FALSE(
      Call(handle, kIoctlWriteCardMemory, Memory(1, 0x10F, 1, words.data())));
  EXPECT_TRUE(
      Call(handle, kIoctlWriteCardMemory, Memory(1, 0xF0, 0x10, words.data())));
  EXPECT_TRUE(Call(handle, kIoctlWriteCardMemory,
                   Memory(1, 0x110, 0x10, words.data())));
  // The same range can still be read: the fault concerns writes alone.
  EXPECT_TRUE(
      Call(handle, kIoctlReadCardMemory, Memory(1, 0x100, 0x10, words.data())));
  Close(handle);
  auto card = View();
  EXPECT_EQ(card->Word(0x100F0), 0x7777);
  // The first, failed write would have put 0x7777 here if it had stored any part of its run up to
  // the range.
  EXPECT_EQ(card->Word(0x10100), 0);
  EXPECT_EQ(card->Word(0x1010F), 0);
  EXPECT_EQ(card->Word(0x10110), 0x7777);
}

TEST_F(DeviceTest, MemMapFaultFailsGetMemMapAddress) {
  OnImage([](CardImage& card) {
    CardFaultTable faults{};
    faults[5].kind = CardFaultKind::kMemMap;
    faults[5].error = 31;
    card.setFaults(faults);
  });
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::uint32_t result = 0;
  EXPECT_FALSE(Call(handle, kIoctlGetMemMapAddress, Address(&result)));
  EXPECT_EQ(devices().GetLastError(), 31u);
  // The failed call must leave the caller's variable as it was.
  EXPECT_EQ(result, 0u);
  // Memory calls are not touched by it.
  std::uint16_t word = 0;
  EXPECT_TRUE(Call(handle, kIoctlReadCardMemory, Memory(1, 0, 1, &word)));
  EXPECT_EQ(word, 0);  // entry 0's type at MemMapAdd
}

// The function receives the whole file as bytes and changes it in place.
struct BadImageCase {
  const char* name;
  std::function<void(std::string&)> corrupt;
};

TEST_F(DeviceTest, BadImagesAreNotCardsAndStayUnchanged) {
  const BadImageCase cases[] = {
      {"truncated", [](std::string& b) { b.resize(b.size() / 2); }},
      {"foreign magic", [](std::string& b) { b.replace(0, 8, "RIFFWAVE"); }},
      {"wrong version", [](std::string& b) { b[8] = 2; }},
      {"a text file", [](std::string& b) { b = "Korel40-0\n"; }},
  };
  std::string good;
  {
    std::ifstream in(folder_.File("card"), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (const BadImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the intact bytes, so the damage of one does not carry over into the
    // next.
    std::string bad = good;
    c.corrupt(bad);
    {
      // The enclosing block closes the stream, which writes out its buffer, before the card is
      // opened below.
      std::ofstream out(folder_.File("card"),
                        std::ios::binary | std::ios::trunc);
      out << bad;
    }
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(devices().GetLastError(), ERROR_BAD_FORMAT);
    std::ifstream in(folder_.File("card"), std::ios::binary);
    std::string after(std::istreambuf_iterator<char>(in), {});
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole images.
    EXPECT_TRUE(after == bad);
  }
}

struct NameCase {
  const char* path;
  DWORD error;
};

// The name is judged before the disk is looked at: "sub/card" is refused for its slash, while the
// directory "sub", a plain name that exists, gets as far as being opened and is found not to be a
// card. The bare path "card" names an existing image but lacks the device prefix.
TEST_F(DeviceTest, DevicePathsAndNames) {
  std::filesystem::create_directory(folder_.File("sub"));
  const NameCase cases[] = {
      {"\\\\.\\", ERROR_INVALID_NAME},
      {"\\\\.\\.", ERROR_INVALID_NAME},
      {"\\\\.\\..", ERROR_INVALID_NAME},
      {"\\\\.\\../card", ERROR_INVALID_NAME},
      {"\\\\.\\sub/card", ERROR_INVALID_NAME},
      {"\\\\.\\sub\\card", ERROR_INVALID_NAME},
      {"\\\\.\\/etc/passwd", ERROR_INVALID_NAME},
      {"\\\\.\\missing", ERROR_FILE_NOT_FOUND},
      {"\\\\.\\sub", ERROR_BAD_FORMAT},
      {"card", ERROR_FILE_NOT_FOUND},
      {"\\\\?\\card", ERROR_FILE_NOT_FOUND},
      {"\\\\.card", ERROR_FILE_NOT_FOUND},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(devices().CreateFileA(c.path, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_WRITE, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(devices().GetLastError(), c.error);
  }
  EXPECT_EQ(devices().CreateFileA(nullptr, 0, 0, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(devices().GetLastError(), ERROR_INVALID_PARAMETER);
  // The card exists, so the error comes from the creation disposition, which is checked before the
  // path.
  EXPECT_EQ(devices().CreateFileA("\\\\.\\card", 0, 0, 2 /*CREATE_ALWAYS*/, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(devices().GetLastError(), ERROR_INVALID_PARAMETER);
  // A name with a space or a dot inside is a plain name.
  ASSERT_TRUE(
      CreateCard(folder_.File("Korel40 0.img"), SmallLayout(), false, nullptr));
  EXPECT_NE(Open("Korel40 0.img"), INVALID_HANDLE_VALUE);
}

TEST_F(DeviceTest, HandlesCloseOnce) {
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  Close(handle);
  EXPECT_FALSE(devices().CloseHandle(handle));
  EXPECT_EQ(devices().GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(Call(handle, kIoctlSetDriverMode, U32(0)));
  EXPECT_EQ(devices().GetLastError(), ERROR_INVALID_HANDLE);
  // Handles count up from 1, so the failure value is looked up like any unknown number and not
  // found.
  EXPECT_FALSE(devices().CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_EQ(devices().GetLastError(), ERROR_INVALID_HANDLE);
  // A new open gets a handle of its own, not the closed one.
  HANDLE again = Open();
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_NE(again, handle);
}

TEST_F(DeviceTest, LastErrorIsPerThread) {
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Call(handle, 0, U32(0)));
  ASSERT_EQ(devices().GetLastError(), ERROR_INVALID_FUNCTION);
  DWORD otherBefore = 99, otherAfter = 99;
  std::thread other([&] {
    otherBefore = devices().GetLastError();
    // No open has given out this number, so the close fails and sets the error of this thread
    // alone.
    devices().CloseHandle(12345678);
    otherAfter = devices().GetLastError();
  });
  other.join();
  // A new thread starts at ERROR_SUCCESS although the main thread's last call had failed, and the
  // main thread's error must survive the failure in the other.
  EXPECT_EQ(otherBefore, ERROR_SUCCESS);
  EXPECT_EQ(otherAfter, ERROR_INVALID_HANDLE);
  EXPECT_EQ(devices().GetLastError(), ERROR_INVALID_FUNCTION);
}

}  // namespace
}  // namespace kestrun
