/*
 * Runs ParseNumber over a table of accepted and refused texts, checking both the verdict and what
 * happens to the output value.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tools/kestrun-bank/commands.h"

namespace kestrun::banktool {
namespace {

TEST(ParseNumberTest, ReadsDecimalHexAndSizeSuffixes) {
  struct Case {
    const char* text;
    bool suffix;
    bool ok;
    std::uint64_t value;
  };
  // Refused rows carry a 0 that is not compared. 18446744073709551616 is 2^64, one more than fits,
  // and 17592186044416M reaches the same number as 2^44 x 2^20.
  const Case cases[] = {
      {"0", false, true, 0},
      {"010", false, true, 10},  // decimal, never octal
      {"0x30000", false, true, 0x30000},
      {"0XfF", false, true, 0xFF},
      {"18446744073709551615", false, true, UINT64_MAX},
      {"18446744073709551616", false, false, 0},
      {"0x10000000000000000", false, false, 0},
      {"64K", true, true, 64 * 1024},
      {"63m", true, true, 63ull << 20},
      {"0x10K", true, true, 0x4000},
      {"64K", false, false, 0},
      {"16777216T", true, false, 0},
      {"17592186044416M", true, false, 0},  // 2^44 MiB overflows
      {"", false, false, 0},
      {"0x", false, false, 0},
      {"-1", false, false, 0},
      {"+1", false, false, 0},
      {" 1", false, false, 0},
      {"1 ", false, false, 0},
      {"1KK", true, false, 0},
      {"K", true, false, 0},
      {"12q", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A starting value that no row expects shows whether a refusal leaves the caller's variable
    // untouched.
    std::uint64_t v = 12345;
    EXPECT_EQ(ParseNumber(c.text, c.suffix, v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : 12345u);
  }
}

}  // namespace
}  // namespace kestrun::banktool
