// Where the commit journals are on Linux: the devices folder's ".journal"
// folder ($KESTRUN_DEVICES, or the default devices folder).
#include "bank/commit_journal.h"
#include "emulator/card_folder.h"

namespace kestrun {

std::string CommitJournalFolder(const std::string& devicesFolder) {
  const std::string devices = devicesFolder.empty() ? DevicesFolder()
                                                    : devicesFolder;
  return CardImagePath(devices, ".journal");
}

}  // namespace kestrun
