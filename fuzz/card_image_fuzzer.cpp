// Fuzz target: opening a card image, over bytes written to a file in the
// process's temporary folder. An image that opens is read as the tools read
// it: its header fields, faults, trace and its control tables as a layout.
//
// An input is an image without its trace ring, which would make every input
// at least 2 MB: its first 4096 bytes are the image's header, the rest is
// card memory, written at the memory's place in the image with the trace
// ring between them left as a hole (zeros). A shorter input is the whole
// file, so that images cut short inside the header are tried too.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "emulator/card_image.h"
#include "emulator/card_image_format.h"
#include "emulator/card_layout.h"
#include "fuzz/fuzz_temp_folder.h"

namespace {

// Writes the image an input stands for (above) at `path`.
void WriteImage(const std::string& path, const std::uint8_t* data,
                std::size_t size) {
  constexpr std::size_t kHeader = 4096;
  if (size <= kHeader) {
    kestrun::fuzz::WriteWhole(path, data, size);
    return;
  }
  kestrun::fuzz::WriteWhole(path, data, kHeader);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const std::size_t memory = size - kHeader;
  if (fd < 0 ||
      ::pwrite(fd, data + kHeader, memory, kestrun::image_format::kMemoryAt) !=
          static_cast<ssize_t>(memory) ||
      ::close(fd) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const std::string path = kestrun::fuzz::ProcessFolder() + "/card.img";
  WriteImage(path, data, size);
  kestrun::CardFileError error;
  std::unique_ptr<kestrun::CardImage> card =
      kestrun::CardImage::OpenExclusive(path, &error);
  if (card == nullptr) {
    if (error.reason.empty()) std::abort();  // a refusal says why
    return 0;
  }
  (void)card->memMapAdd();
  (void)card->driverMode();
  (void)card->mpu();
  (void)card->faults();
  if (card->trace().size() > card->traceCount()) std::abort();
  kestrun::CardLayoutView view = kestrun::ReadCardLayout(*card);
  if (view.layout.memorySize != card->memorySize()) std::abort();
  if (card->memorySize() != 0) {
    std::uint16_t word = 0;
    (void)card->ReadWords(card->memorySize() - 1, 1, &word);
  }
  return 0;
}
