// Fuzz target: `kestrun-bank check`'s check over the bytes of a bank file,
// written to a file in the process's temporary folder (the check reads a
// file by offsets, as the tool does).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/fuzz_temp_folder.h"
#include "tools/kestrun-bank/bank_check.h"
#include "tools/kestrun-bank/bank_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const std::string path = kestrun::fuzz::ProcessFolder() + "/check.bnk";
  kestrun::fuzz::WriteWhole(path, data, size);
  std::string error;
  std::optional<kestrun::banktool::BankFile> file =
      kestrun::banktool::BankFile::Open(path, error);
  if (!file) std::abort();
  for (const kestrun::banktool::Fault& fault :
       kestrun::banktool::CheckBank(*file)) {
    // A fault lies inside the file or, for a missing chunk, at its end.
    if (fault.offset > size || fault.code.empty() || fault.message.empty())
      std::abort();
  }
  return 0;
}
