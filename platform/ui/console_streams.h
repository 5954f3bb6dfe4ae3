// The standard streams of a program that may have been built without a
// console of its own (kestrun.exe is a GUI-subsystem program on Windows, so
// that no console window opens when it starts at login). Started from a
// console, such a program gets no standard streams unless they were
// redirected; this connects each missing one to the console of the process
// that started it, when there is one, so that --help, the notes and the text
// backend reach the user's terminal. Streams redirected to a file or a pipe
// are kept as they are. On Linux the streams are always there: nothing to do.
//
// Thread rules: main thread, first thing in main, before any output.
#ifndef KESTRUN_PLATFORM_UI_CONSOLE_STREAMS_H_
#define KESTRUN_PLATFORM_UI_CONSOLE_STREAMS_H_

namespace kestrun {

void ConnectStandardStreams();

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_CONSOLE_STREAMS_H_
