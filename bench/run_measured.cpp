// Runs a command and measures it: wall time, processor time (user and
// system, of all its threads), the peak resident set as the
// kernel counts it (ru_maxrss: anonymous memory and the resident pages of
// mapped files alike), and the peak anonymous memory, sampled from
// /proc/PID/smaps_rollup every millisecond (the process's own heap and
// stacks, without the pages of the card image it maps).
//
//   bench_run_measured COMMAND [ARGS...]
//
// Prints one line on standard output:
//   seconds=S cpu_seconds=C max_rss_kib=K peak_anon_kib=A status=E
// and ends with the command's exit status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

long AnonymousKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Anonymous:", 0) == 0) return std::atol(line.c_str() + 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_run_measured COMMAND [ARGS...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "bench_run_measured: cannot run %s: %s\n", argv[1],
                 std::strerror(errno));
    ::_exit(127);
  }
  long peakAnon = 0;
  int status = 0;
  struct rusage usage {};
  for (;;) {
    pid_t done = ::wait4(child, &status, WNOHANG, &usage);
    if (done == child) break;
    if (done < 0) return 2;
    peakAnon = std::max(peakAnon, AnonymousKib(child));
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status)
                                           : 128 + WTERMSIG(status);
  const double cpu =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
          1e6;
  std::printf(
      "seconds=%.6f cpu_seconds=%.6f max_rss_kib=%ld peak_anon_kib=%ld "
      "status=%d\n",
      seconds, cpu, usage.ru_maxrss, peakAnon, exitStatus);
  return exitStatus;
}
