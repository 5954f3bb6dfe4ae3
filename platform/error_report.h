// Error reporting: every message of the loader reaches the user through
// ReportError, a modal message box in the running program. The loader's code
// takes this interface so that tests can capture the messages.
//
// Thread rules: called from the loader's worker thread only; ReportError
// returns when the user has dismissed the message.
#ifndef KESTRUN_PLATFORM_ERROR_REPORT_H_
#define KESTRUN_PLATFORM_ERROR_REPORT_H_

#include <string>

namespace kestrun {

class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  // Shows `text` to the user and returns when it has been dismissed.
  virtual void ReportError(const std::string& text) = 0;
};

// Formats `format` printf-style with FormatText (platform/format_text.h), in
// full whatever its length, and reports it.
void ReportErrorf(ErrorReporter& reporter, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_ERROR_REPORT_H_
