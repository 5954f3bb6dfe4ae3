#include "platform/error_report.h"

#include <cstdarg>

#include "platform/format_text.h"

namespace kestrun {

void ReportErrorf(ErrorReporter& reporter, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  reporter.ReportError(text);
}

}  // namespace kestrun
