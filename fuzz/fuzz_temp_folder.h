// A temporary folder that lives as long as the fuzzing process: made once,
// at the first input, under $TMPDIR (or /tmp), and removed at exit. The
// inputs that need files (a bank file, a card image) write them here.
//
// Thread rules: libFuzzer runs the inputs of a process on one thread.
#ifndef KESTRUN_FUZZ_FUZZ_TEMP_FOLDER_H_
#define KESTRUN_FUZZ_FUZZ_TEMP_FOLDER_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/temp_folder.h"

namespace kestrun::fuzz {

// The process's folder; aborts when none can be made, as no input could
// then be tried.
inline const std::string& ProcessFolder() {
  static TempFolder folder;
  if (folder.path().empty()) {
    std::perror("kestrun fuzz: cannot make a temporary folder");
    std::abort();
  }
  return folder.path();
}

// Writes `size` bytes to `path`, replacing it; aborts when that fails.
inline void WriteWhole(const std::string& path, const std::uint8_t* data,
                       std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr ||
      (size != 0 && std::fwrite(data, 1, size, file) != size) ||
      std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

}  // namespace kestrun::fuzz

#endif  // KESTRUN_FUZZ_FUZZ_TEMP_FOLDER_H_
