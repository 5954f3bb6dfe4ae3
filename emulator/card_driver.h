// The emulated card's driver: what answers the six device control calls
// (platform/control_codes.h gives the codes and their input buffers).
//
// As with METHOD_BUFFERED on Windows, a host address inside an input buffer
// is a pointer of the host's width, and the driver, running in the caller's
// process, reads or writes that host memory itself, as a kernel driver would.
// A driver that serves a caller in another process (the stand-in kernel
// driver under Wine relays calls to a card server) is given the caller's
// memory as a HostMemory instead, and copies through it; such a caller may
// be a 32-bit or a 64-bit program, and its inputs are read with the address
// width their size gives (16-byte memory calls and a 4-byte
// GetMemMapAddress from a 32-bit program, 20 and 8 bytes from a 64-bit one).
//
// Failures, with Win32 error codes:
//   ERROR_INVALID_FUNCTION (1)   an unknown control code
//   ERROR_INVALID_PARAMETER (87) an input buffer not of its call's size, a
//                                missing output byte for ReadPortByte, a null
//                                host address, a port other than 0 and 1, or
//                                a memory transfer of more than 0x8000 words,
//                                one that leaves its page or card memory
//   the fault's error code       a call failed by a fault (emulator/faults.h)
//   ERROR_NOT_ENOUGH_MEMORY (8)  a memory write that found the image's file
//                                system full
//   ERROR_GEN_FAILURE (31)       any other failure to read or write the image
//   ERROR_NOACCESS (998)         host memory that a HostMemory could not read
//                                or write (in the caller's own process a bad
//                                address is the caller's fault, as in a
//                                kernel driver)
// A failed call changes nothing on the card, except that a memory write the
// image file refused may have written a leading part of its words. Every
// call, failed or not, is recorded in the card's trace.
//
// Thread rules: one CardDriver and its card are used by one thread at a time.
#ifndef KESTRUN_EMULATOR_CARD_DRIVER_H_
#define KESTRUN_EMULATOR_CARD_DRIVER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulator/card_image.h"

namespace kestrun {

// ERROR_NOACCESS: invalid access to a memory location.
constexpr std::uint32_t kErrorNoAccess = 998;

// The memory of a caller in another process, reached by its addresses as
// they stand in the caller's input buffers.
class HostMemory {
 public:
  virtual ~HostMemory() = default;
  // Copies `size` bytes at the caller's `address` into `bytes`. False when
  // the caller's memory could not be read.
  virtual bool Read(std::uint64_t address, void* bytes, std::size_t size) = 0;
  // Copies `size` bytes from `bytes` to the caller's `address`. False when
  // the caller's memory could not be written.
  virtual bool Write(std::uint64_t address, const void* bytes,
                     std::size_t size) = 0;
};

struct DriverReply {
  bool ok = false;
  std::uint32_t error = 0;          // Win32 error code when !ok
  std::uint32_t bytesReturned = 0;  // bytes written to the output buffer
};

class CardDriver {
 public:
  // A driver for callers in this process: host addresses are used as they
  // stand.
  explicit CardDriver(CardImage& card) : card_(card) {}
  // A driver for a caller in another process, whose memory `caller` reaches;
  // it must outlive the driver.
  CardDriver(CardImage& card, HostMemory& caller)
      : card_(card), caller_(&caller) {}

  DriverReply Call(std::uint32_t code, const void* input,
                   std::uint32_t inputSize, void* output,
                   std::uint32_t outputSize);

 private:
  // The memory calls' transfers between card memory and the caller's
  // words at `host`, and the MemMapAdd reported to the caller's u32.
  DriverReply ReadWords(std::uint32_t address, std::uint32_t count,
                        std::uint64_t host);
  DriverReply WriteWords(std::uint32_t address, std::uint32_t count,
                         std::uint64_t host);
  bool ReportValue(std::uint64_t host, std::uint32_t value);

  CardImage& card_;
  HostMemory* caller_ = nullptr;  // null: the caller is this process
  std::vector<std::uint16_t> staging_;  // caller's words, for caller_
};

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_CARD_DRIVER_H_
