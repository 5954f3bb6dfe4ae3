// Where the commit journals are on Windows: %ProgramData%\Kestrun\journal
// for the system's cards, the ".journal" folder of $KESTRUN_DEVICES when the
// emulated cards are used.
#include <cstdlib>

#include "bank/commit_journal.h"

namespace kestrun {

std::string CommitJournalFolder(const std::string& devicesFolder) {
  std::string devices = devicesFolder;
  if (devices.empty()) {
    const char* emulated = std::getenv("KESTRUN_DEVICES");
    if (emulated != nullptr) devices = emulated;
  }
  if (!devices.empty()) return CommitJournalPath(devices, ".journal");
  const char* data = std::getenv("ProgramData");
  const std::string base = data != nullptr && *data != '\0' ? data
                                                            : "C:\\ProgramData";
  return base + "\\Kestrun\\journal";
}

}  // namespace kestrun
