// The GetTickCount64 of every Windows program: XP's widened GetTickCount
// across the count's wrap and when callers race, and the import slot that
// the thread library calls through.
#include "platform/windows_api.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/tick_count_win32.h"

namespace kestrun {
namespace {

TEST(TickCountWidenerTest, WidensAcrossWrapsAndNeverGoesBack) {
  TickCountWidener widener;
  struct Step {
    std::uint32_t reading;
    std::uint64_t widened;
  };
  const Step steps[] = {
      {0xF0000000u, 0xF0000000u},    // the first reading, whatever it is
      {0xF0001000u, 0xF0001000u},
      {0xF0000800u, 0xF0001000u},    // a caller that read before another
      {0xFFFFFFF0u, 0xFFFFFFF0u},
      {0x00000010u, 0x100000010u},   // the count wrapped
      {0xFFFFFFF8u, 0x100000010u},   // a reading from before the wrap
      {0x00000020u, 0x100000020u},
      {0x7FFFFFFFu, 0x17FFFFFFFu},
      {0x00000030u, 0x17FFFFFFFu},   // more than half the range ahead: behind
      {0xFFFFFFF0u, 0x1FFFFFFF0u},
      {0x00000000u, 0x200000000u},   // the second wrap
  };
  for (const Step& step : steps)
    EXPECT_EQ(widener.Widen(step.reading), step.widened) << step.reading;
}

TEST(TickCountWidenerTest, StartsFromASmallFirstReading) {
  TickCountWidener widener;
  EXPECT_EQ(widener.Widen(5), 5u);
  EXPECT_EQ(widener.Widen(4), 5u);
  EXPECT_EQ(widener.Widen(6), 6u);
}

// The slot under the name the C++ runtime's thread library imports
// GetTickCount64 by; this program's link took it from
// platform/tick_count_win32.cpp, not from KERNEL32.
#if defined(__i386__)
#define KESTRUN_TEST_SLOT "__imp__GetTickCount64@0"
#else
#define KESTRUN_TEST_SLOT "__imp_GetTickCount64"
#endif
extern "C" ::ULONGLONG(WINAPI* const test_tick_count_slot)()
    __asm__(KESTRUN_TEST_SLOT);

TEST(TickCount64Test, TheSlotCountsAsTheSystemDoes) {
  using System = ::ULONGLONG(WINAPI*)();
  const System system = reinterpret_cast<System>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetTickCount64")));
  ASSERT_NE(system, nullptr) << "this Windows has GetTickCount64";
  EXPECT_NE(reinterpret_cast<void*>(test_tick_count_slot),
            reinterpret_cast<void*>(system));
  const std::uint64_t before = system();
  const std::uint64_t slot = test_tick_count_slot();
  const std::uint64_t ours = TickCount64();
  const std::uint64_t after = system();
  EXPECT_LE(before, slot);
  EXPECT_LE(slot, ours);
  EXPECT_LE(ours, after);
}

}  // namespace
}  // namespace kestrun
