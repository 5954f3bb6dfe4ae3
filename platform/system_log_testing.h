// For tests: a datagram socket of its own that the run records go to when
// KESTRUN_LOG_SOCKET names it (platform/system_log.h), as /dev/log is the
// system's.
//
// Thread rules: one thread.
#ifndef KESTRUN_PLATFORM_SYSTEM_LOG_TESTING_H_
#define KESTRUN_PLATFORM_SYSTEM_LOG_TESTING_H_

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrun {

class LogSocket {
 public:
  LogSocket() {
    char folder[] = "/tmp/kestrun-log-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    path_ = folder_ + "/log";
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    bound_ = socket_ >= 0 &&
             ::bind(socket_, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == 0;
  }
  ~LogSocket() {
    if (socket_ >= 0) ::close(socket_);
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;

  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }
  // The oldest datagram waiting, or "" when none is.
  std::string Take() {
    char buffer[8192];
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
  }
  // The part after "kestrun[PID]: " of the oldest datagram, or the whole
  // datagram when it has no such part.
  std::string TakeLine() {
    const std::string datagram = Take();
    const std::size_t tag = datagram.find("]: ");
    return tag == std::string::npos ? datagram : datagram.substr(tag + 3);
  }

 private:
  std::string folder_;
  std::string path_;
  int socket_ = -1;
  bool bound_ = false;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_SYSTEM_LOG_TESTING_H_
