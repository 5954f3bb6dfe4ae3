// printf-style formatting into a std::string, for the emulator's messages.
//
// Thread rules: a plain function.
#ifndef KESTRUN_EMULATOR_FORMAT_TEXT_H_
#define KESTRUN_EMULATOR_FORMAT_TEXT_H_

#include <string>

namespace kestrun {

// The text in full, whatever its length.
std::string FormatText(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_FORMAT_TEXT_H_
