// The card image file, format version 1. One file holds the whole card: a
// header with the card's state, the trace of recent driver calls, and card
// memory. Every number is little-endian and is read and written byte by
// byte (emulator/little_endian.h); reserved bytes are written as 0 and not
// read. docs/card-image.md describes the same layout for readers of the file.
//
//   Offset    Size       Field
//   0         8          magic, the bytes "KSTRCARD"
//   8         4          format version, 1
//   12        4          byte offset of card memory in the file, 0x201000
//   16        4          memorySize: card memory in 16-bit words,
//                        1 to 0x40000000
//   20        4          MemMapAdd, as GetMemMapAddress reports it
//   24        4          driver mode, the value of the last SetDriverMode
//   28        4          reserved
//   32        64         MPU state:
//     +0      1            UART mode, 0 or 1
//     +1      1            answers waiting, 0 to 32
//     +2      1            MIDI status in force (running status), 0 if none,
//                          else 0x80 to 0xFF
//     +3      1            data bytes of the current MIDI message held, 0 or 1
//     +4      1            the first data byte of the current MIDI message
//     +5      1            bytes of a 0x04 notice still to come, 0 to 4
//     +6      2            reserved
//     +8      4            the address collected so far from a 0x04 notice
//     +12     4            reserved
//     +16     16           program of MIDI channels 1 to 16
//     +32     32           answer queue, oldest first
//   96        32         reserved
//   128       16 x 32    fault slots, each:
//     +0      1            kind: 0 empty, 1 call, 2 status, 3 write-range,
//                          4 memmap
//     +1      1            1 when a call fault fails only its Nth call
//     +2      1            1 once a call fault has failed a call
//     +3      1            status bits held: 0x40, 0x80 or both
//     +4      4            control code (call)
//     +8      4            N, the call from which it fails (call), at least 1
//     +12     4            calls of that code seen since the fault was set
//     +16     4            error code of the failed call
//     +20     4            first word of the range (write-range)
//     +24     4            words in the range (write-range)
//     +28     4            reserved
//   640       384        reserved
//   1024      8          driver calls recorded since the trace was cleared
//   1032      3064       reserved
//   4096      65536 x 32 trace ring; call k (counting from 0) lies in slot
//                        k mod 65536, each:
//     +0      4            control code
//     +4      4            size of the input buffer in bytes
//     +8      4            arg0   (see emulator/trace.h)
//     +12     4            arg1
//     +16     4            arg2
//     +20     4            error code, 0 on success
//     +24     1            bit 0: the call succeeded; bit 1: the input had its
//                          call's size and the arguments were read from it
//     +25     7            reserved
//   0x201000  2 x memorySize  card memory: word n at 0x201000 + 2n
//
// The file is exactly 0x201000 + 2 x memorySize bytes long.
//
// Thread rules: constants only.
#ifndef KESTRUN_EMULATOR_CARD_IMAGE_FORMAT_H_
#define KESTRUN_EMULATOR_CARD_IMAGE_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace kestrun::image_format {

constexpr unsigned char kMagic[8] = {'K', 'S', 'T', 'R', 'C', 'A', 'R', 'D'};
constexpr std::uint32_t kVersion = 1;

constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kMemoryOffsetAt = 12;
constexpr std::size_t kMemorySizeAt = 16;
constexpr std::size_t kMemMapAddAt = 20;
constexpr std::size_t kDriverModeAt = 24;

constexpr std::size_t kMpuAt = 32;
constexpr std::size_t kMpuUart = 0;
constexpr std::size_t kMpuWaiting = 1;
constexpr std::size_t kMpuMidiStatus = 2;
constexpr std::size_t kMpuMidiDataHeld = 3;
constexpr std::size_t kMpuMidiFirstData = 4;
constexpr std::size_t kMpuAddressExpected = 5;
constexpr std::size_t kMpuAddressSoFar = 8;
constexpr std::size_t kMpuPrograms = 16;
constexpr std::size_t kMpuQueue = 32;

constexpr std::size_t kFaultsAt = 128;
constexpr std::size_t kFaultSize = 32;
constexpr std::size_t kFaultKind = 0;
constexpr std::size_t kFaultOnce = 1;
constexpr std::size_t kFaultFired = 2;
constexpr std::size_t kFaultStatusBits = 3;
constexpr std::size_t kFaultCode = 4;
constexpr std::size_t kFaultFromCall = 8;
constexpr std::size_t kFaultCallsSeen = 12;
constexpr std::size_t kFaultError = 16;
constexpr std::size_t kFaultFirstWord = 20;
constexpr std::size_t kFaultWordCount = 24;
constexpr std::size_t kFaultHang = 28;

constexpr std::size_t kTraceCountAt = 1024;
constexpr std::size_t kTraceAt = 4096;
constexpr std::size_t kTraceRecordSize = 32;
constexpr std::size_t kTraceSlots = 65536;
constexpr std::size_t kTraceCode = 0;
constexpr std::size_t kTraceInputSize = 4;
constexpr std::size_t kTraceArg0 = 8;
constexpr std::size_t kTraceArg1 = 12;
constexpr std::size_t kTraceArg2 = 16;
constexpr std::size_t kTraceError = 20;
constexpr std::size_t kTraceFlags = 24;
constexpr unsigned char kTraceOk = 0x01;
constexpr unsigned char kTraceDecoded = 0x02;

// The part of the header that is checked when an image is opened.
constexpr std::size_t kCheckedHeaderSize = kTraceCountAt;
constexpr std::size_t kMemoryAt = kTraceAt + kTraceSlots * kTraceRecordSize;
static_assert(kMemoryAt == 0x201000);

constexpr std::uint32_t kMaxMemoryWords = 0x40000000u;

}  // namespace kestrun::image_format

#endif  // KESTRUN_EMULATOR_CARD_IMAGE_FORMAT_H_
