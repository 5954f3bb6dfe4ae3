// kestrun's command line: it takes none for its work, and answers --help and
// --version. Anything else is refused.
//
// Thread rules: main thread, before the application object runs.
#ifndef KESTRUN_APP_COMMAND_LINE_H_
#define KESTRUN_APP_COMMAND_LINE_H_

#include <cstdio>

namespace kestrun {

// With no argument beyond the program's name, returns -1: go on with the
// download. Otherwise answers: --help (or -h) prints the usage on `out` and
// returns 0; --version prints "kestrun VERSION" on `out` and returns 0;
// anything else prints one line naming it, and a hint, on `err` and returns
// kExitUsage.
int AnswerCommandLine(int argc, const char* const* argv, std::FILE* out,
                      std::FILE* err);

}  // namespace kestrun

#endif  // KESTRUN_APP_COMMAND_LINE_H_
