// EmulatedCard: the real emulated card (emulator/) for tests, on an image in
// a temporary folder of its own, reached as device access: DeviceIoControl
// goes to the card's own driver, so the card answers as it answers the
// loader. The test sets the card up and looks at it through the image, and
// makes it misbehave with the card's own faults (emulator/faults.h).
//
// Device access: "\\.\NAME" opens the card when NAME is its name, and gives
// ERROR_FILE_NOT_FOUND for any other path and ERROR_SHARING_VIOLATION while
// the card is open; a close or a driver call on any handle but the open one
// fails with ERROR_INVALID_HANDLE. The last error is kept per card.
//
// A card that cannot be made (no temporary folder, no room for the image)
// ends the test program with a line on standard error: nothing can be
// tested without it.
//
// Thread rules: one thread at a time.
#ifndef KESTRUN_CARD_EMULATED_CARD_H_
#define KESTRUN_CARD_EMULATED_CARD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card/driver.h"
#include "emulator/card_driver.h"
#include "emulator/card_image.h"
#include "platform/device.h"
#include "platform/temp_folder.h"

namespace kestrun {

enum class FaultRepeat { kOnce, kAlways };

class EmulatedCard : public DeviceAccess {
 public:
  static constexpr const char* kDefaultName = "Korel40-0";
  static constexpr std::uint32_t kDefaultMemoryWords = 0x10000;
  // The handle of the open card.
  static constexpr HANDLE kHandle = 0x4B;

  // A blank card of `memoryWords` zero words: MemMapAdd 0, driver mode 0,
  // the MPU outside UART mode with nothing waiting, no faults.
  explicit EmulatedCard(std::uint32_t memoryWords = kDefaultMemoryWords,
                        std::string name = kDefaultName);
  ~EmulatedCard() override = default;
  EmulatedCard(const EmulatedCard&) = delete;
  EmulatedCard& operator=(const EmulatedCard&) = delete;

  HANDLE CreateFileA(const char* path, DWORD desiredAccess, DWORD shareMode,
                     DWORD creationDisposition,
                     DWORD flagsAndAttributes) override;
  bool DeviceIoControl(HANDLE device, DWORD controlCode, const void* inBuffer,
                       DWORD inSize, void* outBuffer, DWORD outSize,
                       DWORD* bytesReturned) override;
  // Flushes the image (CardImage::Flush) on the open handle.
  bool FlushFileBuffers(HANDLE device) override;
  bool CloseHandle(HANDLE device) override;
  DWORD GetLastError() const override { return lastError_; }

  // Opens the card without a path, whether or not it is open, and gives
  // its handle: for tests that call the driver without opening it first.
  HANDLE Open();

  CardImage& image() { return *image_; }
  const CardImage& image() const { return *image_; }

  // Card memory by address; the words must lie in memory.
  std::vector<std::uint16_t> Peek(CardAddress address,
                                  std::uint32_t count) const;
  void Poke(CardAddress address, const std::vector<std::uint16_t>& words);
  // All of card memory.
  std::vector<std::uint16_t> Memory() const;

  CardAddress memMapAdd() const { return image_->memMapAdd(); }
  void setMemMapAdd(CardAddress address) { image_->setMemMapAdd(address); }
  // Makes `memMapAdd` the card's MemMapAdd and writes the memory size where
  // the loader reads it: the address of the table's first entry, the two
  // words after MemMapAdd, low word first (when they lie in memory).
  void PlaceControlArea(CardAddress memMapAdd);
  std::uint32_t driverMode() const { return image_->driverMode(); }

  bool uartMode() const;
  // The MPU's answers waiting, oldest first; QueueAnswers adds to them.
  std::vector<std::uint8_t> Waiting() const;
  void QueueAnswers(const std::vector<std::uint8_t>& bytes);

  // The card's faults, each in a slot of its own, counted from when set.
  // FailCall: the calls of `code` fail from the `fromCall`-th on (counting
  // from 1): only that call (kOnce) or it and every later one (kAlways).
  void FailCall(DWORD code, std::uint32_t fromCall, FaultRepeat repeat,
                DWORD error);
  // Fails every WriteCardMemory that touches `words` words from `first`.
  void FailWritesTouching(CardAddress first, std::uint32_t words, DWORD error);
  // Status bit 6 (cannot take a byte) reads as set until the faults are
  // cleared.
  void HoldCannotWrite();
  void ClearFaults();

 private:
  void AddFault(const CardFault& fault);

  std::string name_;
  // Gone in reverse order: the driver before the image it serves, the
  // image before the folder that holds it.
  TempFolder folder_;
  std::unique_ptr<CardImage> image_;
  std::unique_ptr<CardDriver> driver_;
  bool open_ = false;
  DWORD lastError_ = ERROR_SUCCESS;
};

}  // namespace kestrun

#endif  // KESTRUN_CARD_EMULATED_CARD_H_
