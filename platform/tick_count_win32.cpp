// GetTickCount64 for every Windows program, Windows XP included.
//
// The thread library of the C++ runtime (winpthreads, linked statically)
// reads the time through GetTickCount64, which KERNEL32 has only from
// Windows Vista on: importing it, a program does not even start on
// Windows XP. This file gives the link the import slot the thread library
// calls through (__imp_GetTickCount64, on 32-bit x86
// __imp__GetTickCount64@0), so that KERNEL32's entry is never imported.
// The slot leads to TickCount64().
//
// Every executable of the Windows build links this object directly (top
// CMakeLists.txt): an object file on the link line is always taken, before
// the system's import libraries are searched.
#include "platform/windows_api.h"

#include "platform/tick_count_win32.h"

namespace kestrun {

std::uint64_t TickCountWidener::Widen(std::uint32_t now) {
  std::uint64_t seen = widened_.load(std::memory_order_acquire);
  for (;;) {
    std::uint64_t next = now;
    if (seen != kNone) {
      // How far the reading is ahead of the last one, across a wrap.
      const std::uint32_t ahead = now - static_cast<std::uint32_t>(seen);
      if (ahead >= 0x80000000u) return seen;  // behind: another got in first
      next = seen + ahead;
    }
    if (widened_.compare_exchange_weak(seen, next, std::memory_order_acq_rel))
      return next;
  }
}

namespace {

using TickCountFunction = ::ULONGLONG(WINAPI*)();

// No lock and no guarded static here: the thread library's own waits call
// in, and a lock's wait may itself read the time. The widener's state is
// set up before any code runs (constant initialization).
TickCountWidener xp_widener;

::ULONGLONG WINAPI TickCountOnXp() { return xp_widener.Widen(::GetTickCount()); }

::ULONGLONG WINAPI FirstTickCount64();

// What TickCount64 calls: found at the first call. Two threads that find it
// at once find the same.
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

::ULONGLONG WINAPI SlotTickCount64() { return TickCount64(); }

}  // namespace

std::uint64_t TickCount64() {
  return tick_count.load(std::memory_order_acquire)();
}

}  // namespace kestrun

// The import slot under the name the thread library's object refers to.
#if defined(__i386__)
#define KESTRUN_TICK_COUNT_SLOT "__imp__GetTickCount64@0"
#else
#define KESTRUN_TICK_COUNT_SLOT "__imp_GetTickCount64"
#endif
extern "C" {
extern ::ULONGLONG(WINAPI* const kestrun_get_tick_count64_slot)()
    __asm__(KESTRUN_TICK_COUNT_SLOT);
::ULONGLONG(WINAPI* const kestrun_get_tick_count64_slot)() =
    &kestrun::SlotTickCount64;
}
