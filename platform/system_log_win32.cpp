// The run's line as one event of the source "Kestrun" in the Application
// log: the event's id says the outcome (system_log_messages.mc), its one
// string is the line.
#include "platform/windows_api.h"

#include "platform/system_log.h"
#include "system_log_messages.h"

namespace kestrun {

void WriteRunRecord(const RunRecord& record) {
  ::HANDLE source = ::RegisterEventSourceA(nullptr, "Kestrun");
  if (source == nullptr) return;
  ::WORD type = EVENTLOG_INFORMATION_TYPE;
  ::DWORD id = KESTRUN_EVENT_LOADED;
  if (record.outcome == RunRecord::Outcome::kAlreadyLoaded) {
    id = KESTRUN_EVENT_ALREADY_LOADED;
  } else if (record.outcome == RunRecord::Outcome::kFailed) {
    type = EVENTLOG_ERROR_TYPE;
    id = KESTRUN_EVENT_FAILED;
  }
  const std::string line = RunLogLine(record);
  const char* strings[] = {line.c_str()};
  ::ReportEventA(source, type, 0, id, nullptr, 1, 0, strings, nullptr);
  ::DeregisterEventSource(source);
}

}  // namespace kestrun
