// The emulated card's driver: what answers the six device control calls
// (platform/control_codes.h gives the codes and their input buffers).
//
// As with METHOD_BUFFERED on Windows, a host address inside an input buffer
// is a pointer of the host's width, and the driver, running in the caller's
// process, reads or writes that host memory itself, as a kernel driver would.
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
// A failed call changes nothing on the card, except that a memory write the
// image file refused may have written a leading part of its words. Every
// call, failed or not, is recorded in the card's trace.
//
// Thread rules: one CardDriver and its card are used by one thread at a time.
#ifndef KESTRUN_EMULATOR_CARD_DRIVER_H_
#define KESTRUN_EMULATOR_CARD_DRIVER_H_

#include <cstdint>

#include "emulator/card_image.h"

namespace kestrun {

struct DriverReply {
  bool ok = false;
  std::uint32_t error = 0;          // Win32 error code when !ok
  std::uint32_t bytesReturned = 0;  // bytes written to the output buffer
};

class CardDriver {
 public:
  explicit CardDriver(CardImage& card) : card_(card) {}

  DriverReply Call(std::uint32_t code, const void* input,
                   std::uint32_t inputSize, void* output,
                   std::uint32_t outputSize);

 private:
  CardImage& card_;
};

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_CARD_DRIVER_H_
