/*
 * Builds the text of a run's log line, apart from the code that sends it, so that each platform's
 * writer logs the same words.
 */
#include "platform/system_log.h"

namespace kestrun {

std::string RunLogLine(const RunRecord& record) {
  auto named = [](const std::string& name) {
    return name.empty() ? std::string("(none)") : name;
  };
  std::string line = "card " + named(record.card) + ", bank " +
                     named(record.bank) + ": ";
  switch (record.outcome) {
    case RunRecord::Outcome::kLoaded:
      return line + "loaded";
    case RunRecord::Outcome::kAlreadyLoaded:
      return line + "already loaded";
    case RunRecord::Outcome::kFailed:
      break;
  }
  line += "failed";
  if (!record.messages.empty()) line += ": " + record.messages;
  return line;
}

void AppendToRunMessages(std::string& line, const std::string& text) {
  std::string joined;
  bool breakPending = false;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      breakPending = true;
      continue;
    }
    // A break is written only once a character follows it, so breaks at either end vanish:
    // "\na\r\n\nb\n" gives "a; b".
    if (breakPending && !joined.empty()) joined += "; ";
    breakPending = false;
    joined += c;
  }
  // Returning before the separator keeps text of breaks alone from leaving a trailing "; " on the
  // line.
  if (joined.empty()) return;
  if (!line.empty()) line += "; ";
  line += joined;
}

}  // namespace kestrun
