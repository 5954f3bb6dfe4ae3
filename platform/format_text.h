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

namespace kestrun {

std::string FormatText(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// As FormatText, for callers that take their own variable arguments. `args`
// is used up as by vsnprintf.
std::string FormatTextV(const char* format, va_list args)
    __attribute__((format(printf, 1, 0)));

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_FORMAT_TEXT_H_
