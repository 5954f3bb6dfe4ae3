// The one line that each run of kestrun leaves in the system log: the card,
// the bank, and how the run ended, with the messages shown on a failure.
// syslog(3) on Linux (ident "kestrun", facility user); the Event Log on
// Windows (source "Kestrun", whose message table is kestrun.exe's own,
// platform/system_log_messages.mc).
//
// On Linux, KESTRUN_LOG_SOCKET names a datagram socket to send the line to
// instead of the system's (/dev/log), in the same format syslog(3) sends.
//
// Thread rules: any thread; one line is one call.
#ifndef KESTRUN_PLATFORM_SYSTEM_LOG_H_
#define KESTRUN_PLATFORM_SYSTEM_LOG_H_

#include <string>

namespace kestrun {

struct RunRecord {
  enum class Outcome { kLoaded, kAlreadyLoaded, kFailed };
  std::string card;  // the device name; "" when it was not read
  std::string bank;  // the bank's path or "ROM"; "" when it was not read
  Outcome outcome = Outcome::kFailed;
  std::string messages;  // what was shown, on one line (RunMessagesLine)
};

// "card NAME, bank PATH: loaded" (or "already loaded", or "failed: MESSAGES"),
// "(none)" for a card or bank that was not read, "failed" alone when
// nothing was shown.
std::string RunLogLine(const RunRecord& record);

// `text` joined onto `line` (after "; " when `line` is not empty) with each
// run of line breaks in it made one "; " and the breaks at its ends left out.
void AppendToRunMessages(std::string& line, const std::string& text);

// Writes the record's line: informational, or an error for a failure. A log
// that cannot be reached loses the line without a word.
void WriteRunRecord(const RunRecord& record);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_SYSTEM_LOG_H_
