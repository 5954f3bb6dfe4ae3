/*
 * Checks the formatter's results against literal texts, then the same guarantees through
 * ReportErrorf with a recording reporter. The cases cover conversions, percent signs inside
 * arguments, and lengths that a fixed buffer would cut.
 */
#include "platform/format_text.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/error_report.h"
#include "platform/recording_reporter.h"

namespace kestrun {
namespace {

TEST(FormatTextTest, FormatsAsPrintfDoes) {
  EXPECT_EQ(FormatText("Error in loading bloc in card at address %x", 0x20E8u),
            "Error in loading bloc in card at address 20e8");
  // The width counts digits only, so 0xABC becomes 000ABC after the literal 0x, and %% prints one
  // sign.
  EXPECT_EQ(FormatText("0x%06X %s %d%%", 0xABCu, "words", -3),
            "0x000ABC words -3%");
  // The largest 64-bit value would show an argument narrowed on the way.
  EXPECT_EQ(FormatText("%llu", 18446744073709551615ull),
            "18446744073709551615");
  EXPECT_EQ(FormatText("%s", ""), "");
}

TEST(FormatTextTest, CopiesPercentSignsInArgumentsAsTheyStand) {
  EXPECT_EQ(FormatText("Can't open file %s", "/tmp/100%s %n %d.bnk"),
            "Can't open file /tmp/100%s %n %d.bnk");
}

// No fixed buffer: a 258-character path (longer than MAX_PATH) and a text of
// many kilobytes come back whole, up to the last character.
TEST(FormatTextTest, KeepsLongTextsWhole) {
  const std::string path = "/" + std::string(256, 'p') + "x";
  ASSERT_EQ(path.size(), 258u);
  EXPECT_EQ(FormatText("Can't open file %s", path.c_str()),
            "Can't open file " + path);

  std::string longText(70000, 'a');
  // A different last letter makes a lost or shifted end visible.
  longText.back() = 'z';
  const std::string formatted = FormatText("[%s]", longText.c_str());
  EXPECT_EQ(formatted, "[" + longText + "]");
}

TEST(FormatTextTest, ReportErrorfReportsTheTextInFull) {
  RecordingErrorReporter reporter;
  // The %d in the path must survive; formatting the finished message again would consume it.
  const std::string path = "/" + std::string(300, 'q') + "%d";
  ReportErrorf(reporter, "Can't open file %s (%d)", path.c_str(), 2);
  ASSERT_EQ(reporter.messages.size(), 1u);
  EXPECT_EQ(reporter.messages[0], "Can't open file " + path + " (2)");
}

}  // namespace
}  // namespace kestrun
