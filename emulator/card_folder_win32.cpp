#include "emulator/card_folder.h"

#include <cstdlib>

namespace kestrun {

// The machine's folder for programs' shared data, as the system names it
// (%ProgramData%, normally C:\ProgramData).
std::string DefaultDevicesFolder() {
  const char* data = std::getenv("ProgramData");
  std::string base = data != nullptr && *data != '\0' ? data : "C:\\ProgramData";
  return base + "\\Kestrun\\devices";
}

}  // namespace kestrun
