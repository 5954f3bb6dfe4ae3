/*
 * A connection is served as a loop over one opened card image: answer the open, then read a
 * request, run it through a CardDriver and write one reply. The order is fixed on the wire, with
 * the open's reply going out before any request is read and each request's input following its
 * header. The image belongs to a local of ServeConnection, so every return lets go of it. Errors
 * become NTSTATUS values just before they are sent.
 */
#include "driver/card_relay.h"

#include <cstdio>
#include <vector>

#include "driver/korel40_protocol.h"
#include "platform/win32_types.h"

namespace kestrun {
namespace {

constexpr std::uint32_t kErrorGenFailure = 31;

// A caller's memory, opened the first time the card's driver reaches for it:
// most calls carry no host address.
class CallerMemory final : public HostMemory {
 public:
  CallerMemory(ProcessMemorySource& source, std::uint32_t processId)
      : source_(source), processId_(processId) {}

  bool Read(std::uint64_t address, void* bytes, std::size_t size) override {
    HostMemory* memory = Opened();
    return memory != nullptr && memory->Read(address, bytes, size);
  }
  bool Write(std::uint64_t address, const void* bytes,
             std::size_t size) override {
    HostMemory* memory = Opened();
    return memory != nullptr && memory->Write(address, bytes, size);
  }

 private:
  // tried_ is kept apart from opened_ because null is also a result: a process that cannot be
  // reached is asked for once, and later accesses in the same call fail without another Open.
  HostMemory* Opened() {
    if (!tried_) {
      tried_ = true;
      opened_ = source_.Open(processId_);
    }
    return opened_.get();
  }

  ProcessMemorySource& source_;
  std::uint32_t processId_;
  bool tried_ = false;
  std::unique_ptr<HostMemory> opened_;
};

// Sends the first outputSize bytes of `output`, which must hold at least that many. With
// outputSize 0 the header is the whole reply.
bool SendReply(RelayStream& stream, std::uint32_t status,
               const std::vector<unsigned char>& output,
               std::uint32_t outputSize) {
  Korel40Reply reply{KOREL40_REPLY_MAGIC, status, outputSize};
  return stream.Write(&reply, sizeof reply) &&
         (outputSize == 0 || stream.Write(output.data(), outputSize));
}

// Used for failed calls only; a failed open goes straight to NtStatusOfError and prints no note.
std::uint32_t FailureStatus(std::uint32_t error) {
  if (!ErrorReachesCaller(error))
    std::fprintf(stderr,
                 "korel40-server: note: error code %u cannot reach the caller "
                 "through the kernel; it sees %u\n",
                 static_cast<unsigned>(error),
                 static_cast<unsigned>(kErrorGenFailure));
  return NtStatusOfError(error);
}

}  // namespace

std::uint32_t NtStatusOfError(std::uint32_t error) {
  // The statuses a kernel driver would give, each of which the system maps
  // to the card's error code.
  static constexpr struct {
    std::uint32_t error;
    std::uint32_t status;
  } kNative[] = {
      {ERROR_INVALID_FUNCTION, 0xC0000010u},   // STATUS_INVALID_DEVICE_REQUEST
      {ERROR_FILE_NOT_FOUND, 0xC0000034u},     // STATUS_OBJECT_NAME_NOT_FOUND
      {ERROR_ACCESS_DENIED, 0xC0000022u},      // STATUS_ACCESS_DENIED
      {ERROR_NOT_ENOUGH_MEMORY, 0xC0000017u},  // STATUS_NO_MEMORY
      {kErrorGenFailure, kStatusUnsuccessful},
      {ERROR_SHARING_VIOLATION, 0xC0000043u},  // STATUS_SHARING_VIOLATION
      {ERROR_INVALID_PARAMETER, 0xC000000Du},  // STATUS_INVALID_PARAMETER
      {kErrorNoAccess, 0xC0000005u},           // STATUS_ACCESS_VIOLATION
  };
  // The table comes before the general form, which would also accept 87 but give 0xC0070057
  // instead of 0xC000000D.
  for (const auto& native : kNative)
    if (native.error == error) return native.status;
  // 0x1234 becomes 0xC0071234. A larger code would spill into the facility bits.
  if (error <= 0xFFFF) return 0xC0070000u | error;
  if (ErrorReachesCaller(error)) return error;
  return kStatusUnsuccessful;
}

// 0xE0001234 passes, since the mask leaves 0xA0000000; 0xC0001234 lacks bit 29 and 0x20001234
// lacks bit 31, so neither does.
bool ErrorReachesCaller(std::uint32_t error) {
  // An error status with the customer bit maps to itself: the severity bit
  // makes the call fail, the customer bit keeps the system from mapping it.
  return error <= 0xFFFF || (error & 0xA0000000u) == 0xA0000000u;
}

RelayEnd ServeConnection(const std::string& imagePath, RelayStream& stream,
                         ProcessMemorySource& memory) {
  const std::vector<unsigned char> none;
  CardFileError openError;
  std::unique_ptr<CardImage> card =
      CardImage::OpenExclusive(imagePath, &openError);
  if (card == nullptr) {
    SendReply(stream, NtStatusOfError(DeviceOpenError(openError.status)), none, 0);
    return RelayEnd::kOpenFailed;
  }
  if (!SendReply(stream, kStatusSuccess, none, 0)) return RelayEnd::kBroken;

  std::vector<unsigned char> input;
  std::vector<unsigned char> output;
  for (;;) {
    Korel40Request request{};
    // Read cannot tell a clean end from one inside a header, so both count as kClosed. An end
    // inside the input is kBroken.
    if (!stream.Read(&request, sizeof request)) return RelayEnd::kClosed;
    // The sizes are checked before the buffers are allocated from them.
    if (request.magic != KOREL40_REQUEST_MAGIC ||
        request.inputSize > KOREL40_MAX_BUFFER ||
        request.outputSize > KOREL40_MAX_BUFFER)
      return RelayEnd::kBroken;
    input.assign(request.inputSize, 0);
    if (request.inputSize > 0 && !stream.Read(input.data(), input.size()))
      return RelayEnd::kBroken;
    // Zeroed for each call, so no bytes of an earlier reply can go out again.
    output.assign(request.outputSize, 0);

    // Made anew for each request, because callerProcess may differ between calls on one
    // connection.
    CallerMemory caller(memory, request.callerProcess);
    CardDriver driver(*card, caller);
    DriverReply reply = driver.Call(
        request.code, input.empty() ? nullptr : input.data(),
        request.inputSize, output.empty() ? nullptr : output.data(),
        request.outputSize);
    // SendReply reads this many bytes from `output`, so a count above the buffer's size is cut: 8
    // reported for a 4-byte buffer sends 4.
    const std::uint32_t returned =
        reply.bytesReturned < request.outputSize ? reply.bytesReturned
                                                 : request.outputSize;
    bool sent = reply.ok ? SendReply(stream, kStatusSuccess, output, returned)
                         : SendReply(stream, FailureStatus(reply.error),
                                     output, 0);
    if (!sent) return RelayEnd::kBroken;
  }
}

}  // namespace kestrun
