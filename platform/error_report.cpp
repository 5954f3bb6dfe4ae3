#include "platform/error_report.h"

#include <cstdarg>
#include <cstdio>

namespace kestrun {
namespace {

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

const char* Win32ErrorMeaning(unsigned long code) {
  switch (code) {
    case 1: return "the driver does not know the call";
    case 2: return "the file is not found";
    case 3: return "the path is not found";
    case 5: return "access is denied";
    case 6: return "the handle is not valid";
    case 8: return "not enough memory";
    case 11: return "the file is not in the expected format";
    case 31: return "the device does not work";
    case 32: return "the file is in use by another program";
    case 87: return "a parameter is not valid";
    case 123: return "the name is not valid";
    default: return nullptr;
  }
}

}  // namespace

std::string DescribeWin32Error(unsigned long code) {
  const char* meaning = Win32ErrorMeaning(code);
  if (meaning == nullptr) return FormatMessage("error %lu", code);
  return FormatMessage("error %lu (%s)", code, meaning);
}

void ReportNotef(ErrorReporter& reporter, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  reporter.ReportNote(text);
}

std::string FormatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

void ReportErrorf(ErrorReporter& reporter, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  reporter.ReportError(text);
}

}  // namespace kestrun
