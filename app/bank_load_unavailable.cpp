// The bank load procedure of a build that cannot load bank files yet: every
// bank file is refused with a message, so that only "ROM" downloads succeed.
#include "bank/download_user_bank.h"

namespace kestrun {

bool DownloadUserBank(std::FILE*, ProgressControl*, CardConnection&,
                      ErrorReporter& errors) {
  errors.ReportError("Loading bank files is not available in this build");
  return false;
}

}  // namespace kestrun
