// printf-style formatting into a std::string: the one formatter behind every
// message of the loader, the emulated card and the tools.
//
// The text comes back in full whatever its length (a path of any length, a
// long message); arguments are never read as formats, so a '%' inside one is
// copied as it stands. A format that the C library refuses gives "".
//
// Thread rules: plain functions, safe from any thread.
#ifndef KESTRUN_PLATFORM_FORMAT_TEXT_H_
#define KESTRUN_PLATFORM_FORMAT_TEXT_H_

#include <cstdarg>
#include <string>

// The formats are C99's on every system: the Windows build's C library calls
// are mingw's own C99 ones (__USE_MINGW_ANSI_STDIO), not msvcrt's, so the
// compiler checks them as GNU printf formats there too.
#if defined(__MINGW32__)
#define KESTRUN_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(gnu_printf, format_index, first_argument)))
#else
#define KESTRUN_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#endif

namespace kestrun {

std::string FormatText(const char* format, ...)
    KESTRUN_PRINTF_FORMAT(1, 2);

// As FormatText, for callers that take their own variable arguments. `args`
// is used up as by vsnprintf.
std::string FormatTextV(const char* format, va_list args)
    KESTRUN_PRINTF_FORMAT(1, 0);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_FORMAT_TEXT_H_
