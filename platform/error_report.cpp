/*
 * Turns Win32 error codes into readable text and printf-style calls into finished strings for an
 * ErrorReporter. Both variadic functions format first and report afterwards, differing only in the
 * reporter method they call.
 */
#include "platform/error_report.h"

#include <cstdarg>

#include "platform/format_text.h"

namespace kestrun {
namespace {

const char* Win32ErrorMeaning(unsigned long code) {
  switch (code) {
    case 1:
      return "the driver does not know the call";
    case 2:
      return "the file is not found";
    case 3:
      return "the path is not found";
    case 5:
      return "access is denied";
    case 6:
      return "the handle is not valid";
    case 8:
      return "not enough memory";
    case 11:
      return "the file is not in the expected format";
    case 31:
      return "the device does not work";
    case 32:
      return "the file is in use by another program";
    case 87:
      return "a parameter is not valid";
    case 123:
      return "the name is not valid";
    default:
      // Null marks a code without a known meaning, so the caller prints the number alone: 5 gives
      // "error 5 (access is denied)", 4 gives "error 4".
      return nullptr;
  }
}

}  // namespace

std::string DescribeWin32Error(unsigned long code) {
  const char* meaning = Win32ErrorMeaning(code);
  if (meaning == nullptr) return FormatText("error %lu", code);
  return FormatText("error %lu (%s)", code, meaning);
}

void ReportNotef(ErrorReporter& reporter, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The text is a complete string of its own, so the argument list can end before the reporter
  // runs.
  std::string text = FormatTextV(format, args);
  va_end(args);
  reporter.ReportNote(text);
}

void ReportErrorf(ErrorReporter& reporter, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  reporter.ReportError(text);
}

}  // namespace kestrun
