// Fuzz target: a bank file through the whole bank load (preparation, upload
// with relocation, commit) against an emulated card, reached as kestrun
// reaches it: through the device access and the emulated driver. The card
// is a small image in the process's temporary folder, made afresh for every
// input so that no input sees what another one left.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bank/download_user_bank.h"
#include "card/driver.h"
#include "emulator/card_files.h"
#include "emulator/card_folder.h"
#include "emulator/card_layout.h"
#include "fuzz/fuzz_temp_folder.h"
#include "platform/device.h"
#include "platform/error_report.h"
#include "platform/file.h"

namespace kestrun {
namespace {

constexpr char kCardName[] = "fuzz";

// Messages are the load's answer to a bad bank, not a fault: dropped.
class QuietReporter final : public ErrorReporter {
 public:
  void ReportError(const std::string&) override {}
};

// 0x20000 words (two pages): a ROM block, the control area at 0x8000, the
// rest free.
CardLayout SmallCard() {
  CardLayout layout;
  layout.memorySize = 0x20000;
  layout.memMapAdd = 0x8000;
  layout.table = {{0x0000, 0x20000},
                  {0x0002, 0},
                  {0x0003, 0x8000},
                  {0x0001, 0x80E8},
                  {0xFFFF, 0x20000}};
  return layout;
}

void LoadBank(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    const std::string path = fuzz::ProcessFolder();
    ::setenv(kDevicesFolderVariable, path.c_str(), 1);
    return path;
  }();
  static const CardLayout layout = SmallCard();

  CardFileError error;
  if (!CreateCard(CardImagePath(folder, kCardName), layout, true, &error)) {
    std::fprintf(stderr, "cannot make the card: %s\n", error.reason.c_str());
    std::abort();
  }
  // An empty bank is read from an empty file: fmemopen takes no empty buffer.
  UniqueFile bank(
      size == 0 ? std::fopen("/dev/null", "rb")
                : fmemopen(const_cast<std::uint8_t*>(data), size, "rb"));
  if (bank == nullptr) std::abort();

  DeviceAccess& devices = SystemDevices();
  const std::string path = std::string("\\\\.\\") + kCardName;
  HANDLE handle = devices.CreateFileA(path.c_str(),
                                      GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (handle == INVALID_HANDLE_VALUE) std::abort();
  QuietReporter reporter;
  CardConnection card{&devices, handle, &reporter};
  DownloadUserBank(bank.get(), nullptr, card, reporter);
  devices.CloseHandle(handle);
}

}  // namespace
}  // namespace kestrun

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  kestrun::LoadBank(data, size);
  return 0;
}
