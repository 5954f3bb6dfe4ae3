// GetTickCount64 for every Windows program, Windows XP included.
//
// The thread library of the C++ runtime (winpthreads, linked statically)
// reads the time through GetTickCount64, which KERNEL32 has only from
// Windows Vista on: importing it, a program does not even start on
// Windows XP. This file gives the link the import slot the thread library
// calls through (__imp_GetTickCount64, on 32-bit x86
// __imp__GetTickCount64@0), so that KERNEL32's entry is never imported.
// The slot leads to a function that calls the system's own GetTickCount64
// where KERNEL32 has it (looked up once with GetProcAddress), and on
// Windows XP widens GetTickCount's 32-bit count, which wraps after 49.7
// days, to 64 bits.
//
// Every executable of the Windows build links this object directly (top
// CMakeLists.txt): an object file on the link line is always taken, before
// the system's import libraries are searched.
//
// Thread rules: any thread may call it at any time; the state is two
// atomics.

#include "platform/windows_api.h"

#include <atomic>
#include <cstdint>

namespace {

using TickCountFunction = ::ULONGLONG(WINAPI*)();

// The count so far in the widened form: the high half counts GetTickCount's
// wraps, the low half is the last count seen.
std::atomic<std::uint64_t> widened_ticks{0};

// GetTickCount as a count that does not wrap. A caller sees the count go
// back only by a full wrap; a smaller step back is a caller that read
// GetTickCount before another one read a later count and got in first: it
// gets that later count, so that the count never goes back. A wrap is seen
// as long as some caller asks at least once in 24.8 days (half the range),
// which the thread library's waits do.
std::uint64_t WidenedTickCount() {
  std::uint64_t seen = widened_ticks.load(std::memory_order_acquire);
  for (;;) {
    const std::uint32_t now = ::GetTickCount();
    const std::uint32_t last = static_cast<std::uint32_t>(seen);
    std::uint64_t high = seen >> 32;
    if (now < last) {
      if (last - now < 0x80000000u) return seen;  // a caller got in first
      ++high;                                      // the count wrapped
    }
    const std::uint64_t next = (high << 32) | now;
    if (widened_ticks.compare_exchange_weak(seen, next,
                                            std::memory_order_acq_rel))
      return next;
  }
}

::ULONGLONG WINAPI TickCountOnXp() { return WidenedTickCount(); }

::ULONGLONG WINAPI FirstTickCount64();

// The function the slot leads to: found at the first call.
std::atomic<TickCountFunction> tick_count{&FirstTickCount64};

::ULONGLONG WINAPI FirstTickCount64() {
  TickCountFunction found = &TickCountOnXp;
  if (const ::HMODULE kernel = ::GetModuleHandleA("kernel32.dll")) {
    if (const ::FARPROC system = ::GetProcAddress(kernel, "GetTickCount64"))
      found = reinterpret_cast<TickCountFunction>(
          reinterpret_cast<void (*)()>(system));
  }
  tick_count.store(found, std::memory_order_release);
  return found();
}

::ULONGLONG WINAPI KestrunGetTickCount64() {
  return tick_count.load(std::memory_order_acquire)();
}

}  // namespace

// The import slot under the name the thread library's object refers to.
#if defined(__i386__)
#define KESTRUN_TICK_COUNT_SLOT "__imp__GetTickCount64@0"
#else
#define KESTRUN_TICK_COUNT_SLOT "__imp_GetTickCount64"
#endif
extern "C" {
extern TickCountFunction const kestrun_get_tick_count64_slot
    __asm__(KESTRUN_TICK_COUNT_SLOT);
TickCountFunction const kestrun_get_tick_count64_slot =
    &KestrunGetTickCount64;
}
