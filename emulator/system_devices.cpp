// SystemDevices(): the device access layer over the emulated cards. The
// device path "\\.\NAME" opens the card whose image is the file NAME in the
// devices folder ($KESTRUN_DEVICES, default /var/lib/kestrun/devices); the
// card's driver answers DeviceIoControl in this process.
//
// Errors of CreateFileA:
//   ERROR_INVALID_PARAMETER  no path, or a creation disposition other than
//                            OPEN_EXISTING (a card cannot be created here)
//   ERROR_FILE_NOT_FOUND     a path without the "\\.\" prefix (only the
//                            device namespace holds cards), or no image NAME
//   ERROR_INVALID_NAME       NAME empty, ".", "..", or holding '/' or '\',
//                            so that no name reaches outside the folder
//   ERROR_BAD_FORMAT         NAME is not a card image
//   ERROR_SHARING_VIOLATION  the card is open, here or in another process
//   ERROR_ACCESS_DENIED      the image may not be opened for writing
//   ERROR_GEN_FAILURE (31)   any other failure of the system
//
// Thread rules: any thread may call; the handle table is guarded, each card
// serves one call at a time, and the last error is kept per thread.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "emulator/card_driver.h"
#include "emulator/card_folder.h"
#include "emulator/card_image.h"
#include "platform/device.h"

namespace kestrun {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr DWORD kErrorGenFailure = 31;

thread_local DWORD lastError = ERROR_SUCCESS;

DWORD ErrorOf(CardFileStatus status) {
  switch (status) {
    case CardFileStatus::kOk:
      return ERROR_SUCCESS;
    case CardFileStatus::kNotFound:
      return ERROR_FILE_NOT_FOUND;
    case CardFileStatus::kLocked:
      return ERROR_SHARING_VIOLATION;
    case CardFileStatus::kBadFormat:
      return ERROR_BAD_FORMAT;
    case CardFileStatus::kAccessDenied:
      return ERROR_ACCESS_DENIED;
    case CardFileStatus::kExists:
    case CardFileStatus::kSystemError:
      break;
  }
  return kErrorGenFailure;
}

// One open card: its image and its driver, serving one call at a time.
struct OpenCard {
  explicit OpenCard(std::unique_ptr<CardImage> opened)
      : image(std::move(opened)), driver(*image) {}
  std::mutex mutex;
  std::unique_ptr<CardImage> image;
  CardDriver driver;
};

class SystemDeviceAccess final : public DeviceAccess {
 public:
  HANDLE CreateFileA(const char* path, DWORD /*desiredAccess*/,
                     DWORD /*shareMode*/, DWORD creationDisposition,
                     DWORD /*flagsAndAttributes*/) override {
    if (path == nullptr || creationDisposition != OPEN_EXISTING)
      return Failed(ERROR_INVALID_PARAMETER);
    std::string_view text(path);
    if (text.substr(0, kDevicePrefix.size()) != kDevicePrefix)
      return Failed(ERROR_FILE_NOT_FOUND);
    std::string_view name = text.substr(kDevicePrefix.size());
    if (!IsPlainCardName(name)) return Failed(ERROR_INVALID_NAME);
    CardFileError error;
    std::unique_ptr<CardImage> image =
        CardImage::OpenExclusive(CardImagePath(DevicesFolder(), name), &error);
    if (image == nullptr) return Failed(ErrorOf(error.status));
    auto card = std::make_shared<OpenCard>(std::move(image));
    std::lock_guard<std::mutex> lock(mutex_);
    HANDLE handle = nextHandle_++;
    cards_.emplace(handle, std::move(card));
    lastError = ERROR_SUCCESS;
    return handle;
  }

  bool DeviceIoControl(HANDLE device, DWORD controlCode, const void* inBuffer,
                       DWORD inSize, void* outBuffer, DWORD outSize,
                       DWORD* bytesReturned) override {
    if (bytesReturned != nullptr) *bytesReturned = 0;
    std::shared_ptr<OpenCard> card = Find(device);
    if (card == nullptr) {
      lastError = ERROR_INVALID_HANDLE;
      return false;
    }
    DriverReply reply;
    {
      std::lock_guard<std::mutex> lock(card->mutex);
      reply =
          card->driver.Call(controlCode, inBuffer, inSize, outBuffer, outSize);
    }
    if (!reply.ok) {
      lastError = reply.error;
      return false;
    }
    if (bytesReturned != nullptr) *bytesReturned = reply.bytesReturned;
    lastError = ERROR_SUCCESS;
    return true;
  }

  bool CloseHandle(HANDLE device) override {
    std::shared_ptr<OpenCard> card;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = cards_.find(device);
      if (found == cards_.end()) {
        lastError = ERROR_INVALID_HANDLE;
        return false;
      }
      card = std::move(found->second);
      cards_.erase(found);
    }
    // The card closes, and its lock goes, when the last call on it is done.
    card.reset();
    lastError = ERROR_SUCCESS;
    return true;
  }

  DWORD GetLastError() const override { return lastError; }

 private:
  static HANDLE Failed(DWORD error) {
    lastError = error;
    return INVALID_HANDLE_VALUE;
  }

  std::shared_ptr<OpenCard> Find(HANDLE device) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = cards_.find(device);
    return found == cards_.end() ? nullptr : found->second;
  }

  std::mutex mutex_;
  std::map<HANDLE, std::shared_ptr<OpenCard>> cards_;
  // Handles are small numbers, never reused, so a stale handle cannot reach
  // a card opened later.
  HANDLE nextHandle_ = 1;
};

}  // namespace

DeviceAccess& SystemDevices() {
  static SystemDeviceAccess devices;
  return devices;
}

}  // namespace kestrun
