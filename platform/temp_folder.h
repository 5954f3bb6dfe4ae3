// A temporary folder for tests that make card images: created empty in the
// system's folder for temporary files ($TMPDIR or /tmp on Linux, GetTempPath
// on Windows) and removed with everything in it when it goes out of scope.
//
// Thread rules: one owner.
#ifndef KESTRUN_PLATFORM_TEMP_FOLDER_H_
#define KESTRUN_PLATFORM_TEMP_FOLDER_H_

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file.h"

namespace kestrun {

class TempFolder {
 public:
  TempFolder() {
    if (MakeTemporaryFolder("kestrun-test-", &path_) != 0) path_.clear();
  }
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const {
    return path_ + PathSeparator() + name;
  }

 private:
  std::string path_;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_TEMP_FOLDER_H_
