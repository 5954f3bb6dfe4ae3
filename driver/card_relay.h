// The card server's side of the stand-in kernel driver's connections
// (driver/korel40_protocol.h gives the wire): one connection is one open
// handle on the device, served by the emulated card's own driver
// (emulator/card_driver.h) over the card's image, opened exclusively for as
// long as the connection lasts.
//
// Each call runs CardDriver::Call with the exact input bytes the kernel
// driver received, so the card's trace records the caller's real input, host
// addresses included; the card's driver reaches those addresses in the
// caller's process through the memory that a ProcessMemorySource gives for
// the caller's process id, never in this process.
//
// The caller sees the card's Win32 error codes through NTSTATUS values that
// the system maps back to them (NtStatusOfError). An error code that no
// NTSTATUS carries (above 0xFFFF, and not itself an error status with the
// customer bit) reaches the caller as ERROR_GEN_FAILURE (31); the server
// then writes a note on standard error:
//   korel40-server: note: error code N cannot reach the caller through the
//   kernel; it sees 31
//
// Thread rules: ServeConnection may run on several threads at once, one
// connection each; the card's image lock lets one of them hold the card.
#ifndef KESTRUN_DRIVER_CARD_RELAY_H_
#define KESTRUN_DRIVER_CARD_RELAY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "emulator/card_driver.h"
#include "emulator/card_image.h"

namespace kestrun {

// NTSTATUS values the relay gives.
constexpr std::uint32_t kStatusSuccess = 0;
constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001u;

// One connection's bytes, as the kernel driver writes and reads them.
class RelayStream {
 public:
  virtual ~RelayStream() = default;
  // Reads exactly `size` bytes. False when the connection ended or failed
  // before they all came.
  virtual bool Read(void* bytes, std::size_t size) = 0;
  // Writes all `size` bytes. False when the connection failed.
  virtual bool Write(const void* bytes, std::size_t size) = 0;
};

// The memory of other processes, by process id.
class ProcessMemorySource {
 public:
  virtual ~ProcessMemorySource() = default;
  // The memory of process `processId`, or null when it cannot be reached.
  virtual std::unique_ptr<HostMemory> Open(std::uint32_t processId) = 0;
};

// How a connection ended.
enum class RelayEnd {
  kClosed,      // the kernel driver closed it: the handle was closed
  kOpenFailed,  // the card could not be opened; the driver was told why
  kBroken,      // a request that is not one, or a reply that could not be
                // written: the connection was dropped
};

// The NTSTATUS that fails a call so that the caller's GetLastError is
// `error`: the system's own status where one maps to it (1
// STATUS_INVALID_DEVICE_REQUEST, 87 STATUS_INVALID_PARAMETER, ...), else a
// status of facility Win32 (0xC0070000 | error), or an error status with the
// customer bit as it stands; kStatusUnsuccessful when none carries it.
std::uint32_t NtStatusOfError(std::uint32_t error);

// Whether NtStatusOfError carries `error` to the caller unchanged.
bool ErrorReachesCaller(std::uint32_t error);

// Serves one connection until it ends: opens the card's image at
// `imagePath` exclusively and answers the open, then each call.
RelayEnd ServeConnection(const std::string& imagePath, RelayStream& stream,
                         ProcessMemorySource& memory);

}  // namespace kestrun

#endif  // KESTRUN_DRIVER_CARD_RELAY_H_
