// An ErrorReporter for tests: keeps every message and every note, each in
// order, instead of showing them.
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
  void ReportNote(const std::string& text) override { notes.push_back(text); }

  std::vector<std::string> messages;
  std::vector<std::string> notes;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_RECORDING_REPORTER_H_
