/*
 * Pins down ReadNumber with a table of words, limits and expected outcomes, and NotANumber and Hex
 * by their exact texts. The rows sit mostly at borders: the largest value allowed and the one
 * above it, a prefix or suffix without digits, and sizes that leave 64 bits.
 */
#include "tools/common/numbers.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace kestrun::tools {
namespace {

TEST(ReadNumberTest, TellsNumbersNonNumbersAndNumbersAboveTheLargest) {
  constexpr auto kOk = NumberRead::kOk;
  constexpr auto kNot = NumberRead::kNotANumber;
  constexpr auto kAbove = NumberRead::kAboveMax;
  struct Case {
    const char* text;
    bool suffix;
    std::uint64_t max;
    NumberRead read;
    std::uint64_t value;
  };
  // 17592186044416M is 2^44 * 2^20 = 2^64, one above the largest 64-bit value, so it tests the
  // scaling step and not the digits.
  const Case cases[] = {
      {"0", false, 0, kOk, 0},
      {"7", false, 7, kOk, 7},
      {"8", false, 7, kAbove, 0},
      {"0x1F", false, 31, kOk, 31},
      {"0X20", false, 31, kAbove, 0},
      {"0xffffffff", false, 0xFFFFFFFF, kOk, 0xFFFFFFFF},
      {"4294967296", false, 0xFFFFFFFF, kAbove, 0},
      {"18446744073709551615", false, UINT64_MAX, kOk, UINT64_MAX},
      // Beyond 64 bits is still a number, only too large.
      {"18446744073709551616", false, UINT64_MAX, kAbove, 0},
      {"99999999999999999999999", false, 10, kAbove, 0},
      // The whole word is looked at before its size.
      {"99q", false, 5, kNot, 0},
      {"0x", false, UINT64_MAX, kNot, 0},
      {"0xg", false, UINT64_MAX, kNot, 0},
      {"1e3", false, UINT64_MAX, kNot, 0},
      {"", true, UINT64_MAX, kNot, 0},
      {"0x1K", false, UINT64_MAX, kNot, 0},
      // Size suffixes, and the size they make checked against the largest.
      {"1K", true, 1024, kOk, 1024},
      {"1k", true, 1023, kAbove, 0},
      {"0x2m", true, UINT64_MAX, kOk, 2u << 20},
      {"16383M", true, UINT64_MAX, kOk, 16383ull << 20},
      {"17592186044416M", true, UINT64_MAX, kAbove, 0},
      {"0xK", true, UINT64_MAX, kNot, 0},
      {"M", true, UINT64_MAX, kNot, 0},
      {"2G", true, UINT64_MAX, kNot, 0},
      {"1 K", true, UINT64_MAX, kNot, 0},
  };
  for (const Case& c : cases) {
    // Puts the word of the failing row into the test output.
    SCOPED_TRACE(c.text);
    // No row expects 12345, so finding it afterwards shows that a refused word left the caller's
    // value alone.
    std::uint64_t value = 12345;
    EXPECT_EQ(ReadNumber(c.text, c.suffix, c.max, &value), c.read);
    EXPECT_EQ(value, c.read == kOk ? c.value : 12345u);
  }
}

TEST(ReadNumberTest, NamesWhatANumberIs) {
  EXPECT_EQ(NotANumber("12q", false),
            "'12q' is not a number (decimal, or hexadecimal after 0x)");
  // A percent sign in the typed word must come out as typed and not act as a format.
  EXPECT_EQ(NotANumber("%s", true),
            "'%s' is not a number (decimal, or hexadecimal after 0x, "
            "optionally followed by K or M)");
}

TEST(HexTest, WritesUpperCaseDigitsPaddedToAWidth) {
  EXPECT_EQ(Hex(0), "0x0");
  EXPECT_EQ(Hex(0x2000E8, 6), "0x2000E8");
  // The width counts the digits without the 0x, so two digits gain two zeros.
  EXPECT_EQ(Hex(0xab, 4), "0x00AB");
  // The default width of 1 is a minimum: all sixteen digits are written.
  EXPECT_EQ(Hex(UINT64_MAX), "0xFFFFFFFFFFFFFFFF");
}

}  // namespace
}  // namespace kestrun::tools
