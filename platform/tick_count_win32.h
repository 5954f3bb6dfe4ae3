// The milliseconds since Windows started, as GetTickCount64 counts them, on
// every Windows from XP on (platform/tick_count_win32.cpp puts it in the
// import slot of GetTickCount64, which XP's KERNEL32 lacks).
//
// Thread rules: TickCountWidener::Widen and TickCount64 may be called from
// any thread at any time.
#ifndef KESTRUN_PLATFORM_TICK_COUNT_WIN32_H_
#define KESTRUN_PLATFORM_TICK_COUNT_WIN32_H_

#include <atomic>
#include <cstdint>

namespace kestrun {

// GetTickCount's 32-bit count, which wraps after 49.7 days, widened to 64
// bits. A reading ahead of the last one by less than half the range (24.8
// days) moves the count on, across a wrap where there is one; a reading
// behind it is a caller that read before another caller's later reading got
// in first, and gets that later count: the count never goes back. So the
// wraps are all seen as long as some caller asks at least once in 24.8
// days, which the thread library's waits do.
class TickCountWidener {
 public:
  // The widened count for the 32-bit reading `now`.
  std::uint64_t Widen(std::uint32_t now);

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};  // no reading yet
  // The count so far: its low half is the last reading.
  std::atomic<std::uint64_t> widened_{kNone};
};

// The system's GetTickCount64 where KERNEL32 has it (looked up once with
// GetProcAddress), else GetTickCount widened.
std::uint64_t TickCount64();

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_TICK_COUNT_WIN32_H_
