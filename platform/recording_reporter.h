// An ErrorReporter for tests: keeps every message, in order, instead of
// showing it.
//
// Thread rules: one thread at a time, like the reporter it stands in for.
#ifndef KESTRUN_PLATFORM_RECORDING_REPORTER_H_
#define KESTRUN_PLATFORM_RECORDING_REPORTER_H_

#include <string>
#include <vector>

#include "platform/error_report.h"

namespace kestrun {

class RecordingErrorReporter : public ErrorReporter {
 public:
  void ReportError(const std::string& text) override {
    messages.push_back(text);
  }

  std::vector<std::string> messages;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_RECORDING_REPORTER_H_
