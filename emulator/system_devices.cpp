// The emulated cards' device access: a table of open cards, each with its
// image and its driver.
#include "emulator/system_devices.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "emulator/card_driver.h"
#include "emulator/card_folder.h"
#include "emulator/card_image.h"

namespace kestrun {
namespace {

// The literal is escaped: its text is two backslashes, a dot and a backslash, four characters in
// all.
constexpr std::string_view kDevicePrefix = "\\\\.\\";

// Kept outside the class, so all device access objects share one value per thread. Successful
// calls set it back to ERROR_SUCCESS.
thread_local DWORD lastError = ERROR_SUCCESS;

// One open card: its image and its driver, serving one call at a time.
struct OpenCard {
  explicit OpenCard(std::unique_ptr<CardImage> opened)
      : image(std::move(opened)), driver(*image) {}
  std::mutex mutex;
  // Must stay declared before the driver: members are built in declaration order and the driver is
  // built from *image. Destruction runs the other way, so the driver goes first.
  std::unique_ptr<CardImage> image;
  CardDriver driver;
};

// Two levels of lock are at work. The table's mutex_ covers looking up, adding and removing
// handles; a card's own mutex covers a call on it. Find gives up mutex_ before the card's mutex is
// taken, so a call that blocks on one card does not stop calls on others.
class EmulatedDeviceAccess final : public DeviceAccess {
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
    // Checked before the path is put together, so a refused name does not reach the file system.
    if (!IsPlainCardName(name)) return Failed(ERROR_INVALID_NAME);
    CardFileError error;
    std::unique_ptr<CardImage> image =
        CardImage::OpenExclusive(CardImagePath(DevicesFolder(), name), &error);
    if (image == nullptr) return Failed(DeviceOpenError(error.status));
    auto card = std::make_shared<OpenCard>(std::move(image));
    // Taken after the image is open, so slow file work does not hold up calls on other cards.
    std::lock_guard<std::mutex> lock(mutex_);
    HANDLE handle = nextHandle_++;
    cards_.emplace(handle, std::move(card));
    lastError = ERROR_SUCCESS;
    return handle;
  }

  bool DeviceIoControl(HANDLE device, DWORD controlCode, const void* inBuffer,
                       DWORD inSize, void* outBuffer, DWORD outSize,
                       DWORD* bytesReturned) override {
    // Cleared before anything can fail, so a failed call reports 0 bytes.
    if (bytesReturned != nullptr) *bytesReturned = 0;
    // This reference keeps the card alive through the call even if another thread closes the
    // handle meanwhile.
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

  bool FlushFileBuffers(HANDLE device) override {
    std::shared_ptr<OpenCard> card = Find(device);
    if (card == nullptr) {
      lastError = ERROR_INVALID_HANDLE;
      return false;
    }
    int failed = 0;
    {
      std::lock_guard<std::mutex> lock(card->mutex);
      failed = card->image->Flush();
    }
    // Any nonzero result of Flush becomes ERROR_WRITE_FAULT; the value itself is not passed on.
    lastError = failed == 0 ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
    return failed == 0;
  }

  bool CloseHandle(HANDLE device) override {
    // Declared outside the locked block so that the card is destroyed after mutex_ is released.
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

DeviceAccess& EmulatedDevices() {
  static EmulatedDeviceAccess devices;
  return devices;
}

}  // namespace kestrun
