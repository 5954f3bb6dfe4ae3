#include "card/scripted_device.h"

#include <algorithm>
#include <cstring>

#include "platform/control_codes.h"

namespace kestrun {

void ScriptedDevice::Reply(DWORD code,
                           const std::vector<ScriptedReply>& replies) {
  // The first use of a code creates its queue. A queue that runs empty stays in the map, so
  // DeviceIoControl has to test for emptiness as well as presence.
  std::deque<ScriptedReply>& queue = replies_[code];
  queue.insert(queue.end(), replies.begin(), replies.end());
}

bool ScriptedDevice::Failed(DWORD error) {
  lastError_ = error;
  return false;
}

HANDLE ScriptedDevice::CreateFileA(const char* path, DWORD desiredAccess,
                                   DWORD shareMode, DWORD creationDisposition,
                                   DWORD flagsAndAttributes) {
  if (behind_ == nullptr) {
    lastError_ = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE handle = behind_->CreateFileA(
      path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
  if (handle == INVALID_HANDLE_VALUE) lastError_ = behind_->GetLastError();
  return handle;
}

bool ScriptedDevice::DeviceIoControl(HANDLE device, DWORD controlCode,
                                     const void* inBuffer, DWORD inSize,
                                     void* outBuffer, DWORD outSize,
                                     DWORD* bytesReturned) {
  auto scripted = replies_.find(controlCode);
  if (scripted != replies_.end() && !scripted->second.empty()) {
    // Taken by value, because pop_front destroys the queued reply before Answer uses it.
    const ScriptedReply reply = scripted->second.front();
    scripted->second.pop_front();
    return Answer(reply, controlCode, inBuffer, inSize, outBuffer, outSize,
                  bytesReturned);
  }
  if (behind_ == nullptr) return Failed(ERROR_INVALID_FUNCTION);
  if (behind_->DeviceIoControl(device, controlCode, inBuffer, inSize, outBuffer,
                               outSize, bytesReturned)) {
    return true;
  }
  return Failed(behind_->GetLastError());
}

bool ScriptedDevice::Answer(const ScriptedReply& reply, DWORD controlCode,
                            const void* inBuffer, DWORD inSize, void* outBuffer,
                            DWORD outSize, DWORD* bytesReturned) {
  // A reply of 6 bytes to a 4-byte buffer copies 4, and bytesReturned then says 4.
  const std::size_t copied =
      outBuffer != nullptr ? std::min<std::size_t>(reply.output.size(), outSize)
                           : 0;
  if (copied > 0) std::memcpy(outBuffer, reply.output.data(), copied);

  // The host words of a memory read: u32 page, u32 offset, u32 count, then
  // the host address, least significant byte first.
  if (controlCode == kIoctlReadCardMemory && !reply.hostWords.empty() &&
      inBuffer != nullptr && inSize == kMemoryInputSize) {
    const auto* in = static_cast<const std::uint8_t*>(inBuffer);
    std::uint32_t count = 0;
    std::uintptr_t host = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // Widened before the shift, so a high byte cannot run into the sign of an int. Bytes 04 01
      // 00 00 give 4 + (1 << 8) = 260.
      count |= std::uint32_t{in[8 + i]} << (8 * i);
    }
    for (std::size_t i = 0; i < kHostAddressSize; ++i) {
      host |= static_cast<std::uintptr_t>(in[12 + i]) << (8 * i);
    }
    const std::size_t words =
        std::min<std::size_t>(reply.hostWords.size(), count);
    if (host != 0 && words > 0) {
      std::memcpy(reinterpret_cast<void*>(host), reply.hostWords.data(),
                  words * sizeof(std::uint16_t));
    }
  }

  // Tested last, so a failing reply still delivers its output and host words; bytesReturned is
  // then left untouched.
  if (reply.error != ERROR_SUCCESS) return Failed(reply.error);
  if (bytesReturned != nullptr) *bytesReturned = static_cast<DWORD>(copied);
  return true;
}

bool ScriptedDevice::FlushFileBuffers(HANDLE device) {
  if (!flushErrors_.empty()) {
    const DWORD error = flushErrors_.front();
    flushErrors_.pop_front();
    return Failed(error);
  }
  if (behind_ == nullptr) return true;
  if (behind_->FlushFileBuffers(device)) return true;
  return Failed(behind_->GetLastError());
}

bool ScriptedDevice::CloseHandle(HANDLE device) {
  // The device behind never sees a close that fails here, so its handle stays open and a later
  // close can still reach it.
  if (!closeErrors_.empty()) {
    const DWORD error = closeErrors_.front();
    closeErrors_.pop_front();
    return Failed(error);
  }
  if (behind_ == nullptr) return Failed(ERROR_INVALID_HANDLE);
  if (behind_->CloseHandle(device)) return true;
  return Failed(behind_->GetLastError());
}

}  // namespace kestrun
