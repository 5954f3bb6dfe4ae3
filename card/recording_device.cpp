/*
 * Keeps a log of device calls while another device does the work. A driver call has its input
 * copied and decoded before it is forwarded, its outcome added afterwards, and is then appended to
 * calls. Opens are logged whatever their result, closes only when they succeed. Flushes and closes
 * note calls.size() as their position, which stays meaningful only while calls is not cleared or
 * cut. The query methods scan calls afresh each time.
 */
#include "card/recording_device.h"

#include <algorithm>
#include <cstring>

#include "platform/control_codes.h"

namespace kestrun {
namespace {

// Each byte is widened before its shift, so a top byte of 0x80 or more cannot overflow a signed
// int. Bytes 78 56 34 12 give 0x12345678 on any host.
std::uint32_t U32At(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
         std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
}

// Lowest byte first. The cast comes before the shift because an 8-byte address needs shifts of up
// to 56 bits.
std::uintptr_t HostAddressAt(const std::uint8_t* bytes) {
  std::uintptr_t value = 0;
  for (std::size_t i = 0; i < kHostAddressSize; ++i) {
    value |= static_cast<std::uintptr_t>(bytes[i]) << (8 * i);
  }
  return value;
}

// The fields of a call read from its input bytes.
void ReadFields(DriverCall& call) {
  const std::uint8_t* in = call.input.data();
  const std::size_t size = call.input.size();
  switch (call.code) {
    case kIoctlReadPortByte:
      // The size is checked before any byte is read, here and in the other cases, so an empty or
      // short input is never read past its end.
      if (size == kPortInputSize) call.port = U32At(in);
      break;
    case kIoctlWritePortByte:
      if (size == kWritePortInputSize) {
        call.port = U32At(in);
        call.value = in[4];
      }
      break;
    case kIoctlReadCardMemory:
    case kIoctlWriteCardMemory:
      if (size == kMemoryInputSize) {
        call.page = U32At(in);
        call.offset = U32At(in + 4);
        call.count = U32At(in + 8);
        call.hostAddress = HostAddressAt(in + 12);
      }
      break;
    case kIoctlSetDriverMode:
      if (size == kDriverModeInputSize) call.mode = U32At(in);
      break;
    case kIoctlGetMemMapAddress:
      if (size == kMemMapInputSize) call.hostAddress = HostAddressAt(in);
      break;
    default:
      break;
  }
}

}  // namespace

HANDLE RecordingDevice::CreateFileA(const char* path, DWORD desiredAccess,
                                    DWORD shareMode, DWORD creationDisposition,
                                    DWORD flagsAndAttributes) {
  // A null path is logged as an empty string, since a std::string cannot be made from null; the
  // device behind still receives the null.
  opens.push_back({path != nullptr ? path : "", desiredAccess, shareMode,
                   creationDisposition, flagsAndAttributes});
  return behind_.CreateFileA(path, desiredAccess, shareMode,
                             creationDisposition, flagsAndAttributes);
}

bool RecordingDevice::DeviceIoControl(HANDLE device, DWORD controlCode,
                                      const void* inBuffer, DWORD inSize,
                                      void* outBuffer, DWORD outSize,
                                      DWORD* bytesReturned) {
  DriverCall call;
  call.code = controlCode;
  call.outputSize = outSize;
  const auto* in = static_cast<const std::uint8_t*>(inBuffer);
  // The bytes are copied, so the record outlives the caller's buffer. A null buffer is logged as
  // empty whatever inSize says.
  if (in != nullptr) call.input.assign(in, in + inSize);
  ReadFields(call);

  call.ok = behind_.DeviceIoControl(device, controlCode, inBuffer, inSize,
                                    outBuffer, outSize, bytesReturned);
  // The code is fetched straight after the failure, before another call can replace it. After a
  // success it is not asked for, as it may be left from an earlier failure.
  call.error = call.ok ? ERROR_SUCCESS : behind_.GetLastError();
  if (call.ok && controlCode == kIoctlReadPortByte && outBuffer != nullptr &&
      outSize >= 1) {
    call.value = *static_cast<const std::uint8_t*>(outBuffer);
  }
  // The address comes back through the host pointer carried in the input, not through outBuffer,
  // so it is read from there. The pointer is 0 when the input had the wrong size, and nothing is
  // read then.
  if (call.ok && controlCode == kIoctlGetMemMapAddress &&
      call.hostAddress != 0) {
    std::uint32_t reported = 0;
    std::memcpy(&reported, reinterpret_cast<const void*>(call.hostAddress),
                sizeof reported);
    call.reported = reported;
  }
  calls.push_back(std::move(call));
  return calls.back().ok;
}

bool RecordingDevice::FlushFileBuffers(HANDLE device) {
  // Noted before forwarding: a flush after three driver calls stores 3. The same index in
  // flushResults tells how that flush ended.
  flushes.push_back(calls.size());
  flushResults.push_back(behind_.FlushFileBuffers(device));
  return flushResults.back();
}

bool RecordingDevice::CloseHandle(HANDLE device) {
  // Calls made after the close do not move callsBeforeClose: five calls, a close and one refused
  // call leave it at 5 while calls.size() is 6.
  if (!behind_.CloseHandle(device)) return false;
  ++closes;
  callsBeforeClose = calls.size();
  return true;
}

// Returns copies, which stay valid as calls grows.
std::vector<DriverCall> RecordingDevice::CallsOf(DWORD code) const {
  std::vector<DriverCall> found;
  for (const DriverCall& call : calls) {
    if (call.code == code) found.push_back(call);
  }
  return found;
}

std::size_t RecordingDevice::CountOf(DWORD code) const {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [code](const DriverCall& call) {
        return call.code == code;
      }));
}

std::vector<PortWrite> RecordingDevice::PortWrites() const {
  std::vector<PortWrite> writes;
  for (const DriverCall& call : calls) {
    if (call.code == kIoctlWritePortByte && call.ok) {
      writes.push_back({call.port, call.value});
    }
  }
  return writes;
}

std::size_t RecordingDevice::ReadsOfPort(DWORD port) const {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [port](const DriverCall& call) {
        // The size test matters for port 0: a malformed input leaves port at 0 and would otherwise
        // count as a read of the data port.
        return call.code == kIoctlReadPortByte &&
               call.input.size() == kPortInputSize && call.port == port;
      }));
}

}  // namespace kestrun
