// Error reporting: every message of the loader reaches the user through
// ReportError, a modal message box in the running program. The loader's code
// takes this interface so that tests can capture the messages.
//
// Where a message's fixed text hides its cause (a busy card and a missing
// one both give "Unable to open the device"), ReportNote gives the cause
// right after it: one line on standard error, "kestrun: note: TEXT", never
// in a message box. A reporter with nowhere to put notes drops them.
//
// Thread rules: called from the loader's worker thread only; ReportError
// returns when the user has dismissed the message.
#ifndef KESTRUN_PLATFORM_ERROR_REPORT_H_
#define KESTRUN_PLATFORM_ERROR_REPORT_H_

#include <string>

#include "platform/format_text.h"

namespace kestrun {

class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  // Shows `text` to the user and returns when it has been dismissed.
  virtual void ReportError(const std::string& text) = 0;
  // Gives the cause that the message just reported leaves out.
  virtual void ReportNote(const std::string& text) { (void)text; }
  // ReportError(text), then ReportNote(note); a reporter that can show the
  // two together (the text backend: both before its prompt) does so.
  virtual void ReportErrorWithNote(const std::string& text,
                                   const std::string& note) {
    ReportError(text);
    ReportNote(note);
  }
};

// Formats `format` printf-style with FormatText (platform/format_text.h), in
// full whatever its length, and reports it.
void ReportErrorf(ErrorReporter& reporter, const char* format, ...)
    KESTRUN_PRINTF_FORMAT(2, 3);

// Formats `format` printf-style, in full, and reports it as a note.
void ReportNotef(ErrorReporter& reporter, const char* format, ...)
    KESTRUN_PRINTF_FORMAT(2, 3);

// A Win32 error code as a note shows it: "error 32 (the file is in use by
// another program)", or "error N" for a code without a known meaning.
std::string DescribeWin32Error(unsigned long code);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_ERROR_REPORT_H_
