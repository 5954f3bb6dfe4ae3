// The run's line through syslog(3), or, when KESTRUN_LOG_SOCKET names a
// socket, sent there as syslog(3) sends it to /dev/log:
// "<PRIORITY>Mmm dd hh:mm:ss kestrun[PID]: LINE".
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/system_log.h"

namespace kestrun {
namespace {

// Used for both routes, so a line carries the same tag through the socket as through syslog.
constexpr char kIdent[] = "kestrun";

void SendToSocket(const char* path, int priority, const std::string& line) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the NUL: with Linux's 108 bytes, the longest path is 107. A longer one
  // loses the line, and the check must stay ahead of the strcpy.
  if (std::strlen(path) >= sizeof address.sun_path) return;
  std::strcpy(address.sun_path, path);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "";
  if (::localtime_r(&now, &local) != nullptr) {
    // %e pads the day with a space, not a zero, as in "Jan  5 09:03:07".
    std::strftime(stamp, sizeof stamp, "%h %e %T", &local);
  }
  const std::string datagram = "<" + std::to_string(priority) + ">" + stamp +
                               " " + kIdent + "[" + std::to_string(::getpid()) +
                               "]: " + line;
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return;
  ::sendto(socket, datagram.data(), datagram.size(), MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(socket);
}

}  // namespace

void WriteRunRecord(const RunRecord& record) {
  // Only a failure is an error; a bank that was already loaded is logged as informational, like a
  // load.
  const int level = record.outcome == RunRecord::Outcome::kFailed ? LOG_ERR
                                                                  : LOG_INFO;
  const std::string line = RunLogLine(record);
  const char* socket = std::getenv("KESTRUN_LOG_SOCKET");
  // An empty variable counts as unset, and the line goes to the system log.
  if (socket != nullptr && socket[0] != '\0') {
    // Facility and level share one number in separate bits: 8 | 6 is 14 for a load, 8 | 3 is 11
    // for a failure.
    SendToSocket(socket, LOG_USER | level, line);
    return;
  }
  ::openlog(kIdent, LOG_PID, LOG_USER);
  ::syslog(level, "%s", line.c_str());
  ::closelog();
}

}  // namespace kestrun
