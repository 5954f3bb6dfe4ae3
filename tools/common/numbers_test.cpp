/*
 * Pins down how typed numbers are read, refused and printed. The two table tests run ReadNumber
 * over rows of text and compare both its verdict and the output value, which starts at a marker so
 * that a write on failure shows. The remaining tests compare whole message texts and the padding
 * of Hex, so a change of wording in numbers.cpp needs a matching change here.
 */
#include "tools/common/numbers.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace kestrun::tools {
namespace {

// The rows vary the largest value, which the next test holds at 2^64-1, so both ways of exceeding
// it are met: "8" with max 7 fails on its first digit, while "0X20" with max 31 fails on its
// second, since 2 > 31 / 16.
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
  // 17592186044416 is 2^44, so with M it makes 2^64, one past the largest 64-bit value.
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
    // Names the row in a failure message, since all rows share the same two expectations.
    SCOPED_TRACE(c.text);
    std::uint64_t value = 12345;
    EXPECT_EQ(ReadNumber(c.text, c.suffix, c.max, &value), c.read);
    // A refused text must leave the marker 12345 in place, whatever the reason for the refusal.
    EXPECT_EQ(value, c.read == kOk ? c.value : 12345u);
  }
}

// What the tools' size and count options take: any 64-bit value.
TEST(ReadNumberTest, ReadsDecimalHexAndSizeSuffixesUpTo64Bits) {
  struct Case {
    const char* text;
    bool suffix;
    bool ok;
    std::uint64_t value;
  };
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
    std::uint64_t v = 12345;
    // Here the verdict is only yes or no; rows that fail do not tell a malformed text from one
    // that is too large.
    EXPECT_EQ(ReadNumber(c.text, c.suffix, UINT64_MAX, &v) == NumberRead::kOk,
              c.ok);
    EXPECT_EQ(v, c.ok ? c.value : 12345u);
  }
}

// One value and one problem string serve all the calls, so the order matters: the 16 stored by the
// first call must survive the three refusals and is checked again at the end.
TEST(ReadNumberTest, ArgumentsSayWhyTheyAreRefused) {
  std::uint64_t value = 7;
  std::string problem;
  EXPECT_TRUE(ReadNumberArgument("0x10", false, 16, &value, &problem));
  EXPECT_EQ(value, 16u);
  EXPECT_EQ(problem, "");
  EXPECT_FALSE(ReadNumberArgument("17", false, 16, &value, &problem));
  EXPECT_EQ(problem, "17 is above 16 (0x10)");
  EXPECT_FALSE(ReadNumberArgument("2K", true, 1024, &value, &problem));
  EXPECT_EQ(problem, "2K is above 1024 (0x400)");
  // Without the size suffix allowed, K is just a wrong character, so this is no number at all
  // although 1024 would be within the limit.
  EXPECT_FALSE(ReadNumberArgument("1K", false, 1024, &value, &problem));
  EXPECT_EQ(problem, NotANumber("1K", false));
  EXPECT_EQ(value, 16u);
}

TEST(ReadNumberTest, NamesWhatANumberIs) {
  EXPECT_EQ(NotANumber("12q", false),
            "'12q' is not a number (decimal, or hexadecimal after 0x)");
  // The text holds a printf conversion to prove that it is passed as an argument and not used as
  // the format.
  EXPECT_EQ(NotANumber("%s", true),
            "'%s' is not a number (decimal, or hexadecimal after 0x, "
            "optionally followed by K or M)");
}

// The width counts digits without the "0x" and is a minimum: 0xab at width 4 gains two zeros,
// while a longer value keeps all its digits.
TEST(HexTest, WritesUpperCaseDigitsPaddedToAWidth) {
  EXPECT_EQ(Hex(0), "0x0");
  EXPECT_EQ(Hex(0x2000E8, 6), "0x2000E8");
  EXPECT_EQ(Hex(0xab, 4), "0x00AB");
  EXPECT_EQ(Hex(UINT64_MAX), "0xFFFFFFFFFFFFFFFF");
}

}  // namespace
}  // namespace kestrun::tools
