/*
 * Checks the wording of the log line and the joining of messages without any system log. Both
 * tests walk a table of inputs and exact results, so a new case is one more row.
 */
#include "platform/system_log.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

using Outcome = RunRecord::Outcome;

// Each record lists card, bank, outcome and messages in the order the struct declares them. The
// last row has no messages, so its line ends at "failed" without a colon.
TEST(RunLogLineTest, NamesCardBankAndOutcomeWithTheMessagesOfAFailure) {
  const struct {
    RunRecord record;
    const char* line;
  } cases[] = {
      {{"Korel40-0", "/banks/a.bnk", Outcome::kLoaded, ""},
       "card Korel40-0, bank /banks/a.bnk: loaded"},
      {{"Korel40-0", "ROM", Outcome::kLoaded, ""},
       "card Korel40-0, bank ROM: loaded"},
      {{"Korel40-0", "/banks/a.bnk", Outcome::kAlreadyLoaded, ""},
       "card Korel40-0, bank /banks/a.bnk: already loaded"},
      {{"Korel40-0", "/banks/a.bnk", Outcome::kFailed,
        "Unable to open the device"},
       "card Korel40-0, bank /banks/a.bnk: failed: Unable to open the device"},
      {{"", "", Outcome::kFailed, "Error in reading Registry"},
       "card (none), bank (none): failed: Error in reading Registry"},
      {{"c", "b", Outcome::kFailed, ""}, "card c, bank b: failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunLogLine(c.record), c.line);
}

// In the third row the leading breaks add nothing beyond the joining "; ", "\r\n\n" becomes a
// single "; ", and the final break is dropped. The fourth shows that breaks alone leave the line
// unchanged.
TEST(RunLogLineTest, MessagesJoinOnOneLine) {
  const struct {
    const char* before;
    const char* text;
    const char* after;
  } cases[] = {
      {"", "Unable to open the device\n", "Unable to open the device"},
      {"", "Error in reading Registry\nCan't open HKEY_LOCAL_MACHINE\\X key",
       "Error in reading Registry; Can't open HKEY_LOCAL_MACHINE\\X key"},
      {"first", "\n\nsecond\r\n\nthird\n", "first; second; third"},
      {"first", "\n\n", "first"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string line = c.before;
    AppendToRunMessages(line, c.text);
    EXPECT_EQ(line, c.after) << c.text;
  }
}

}  // namespace
}  // namespace kestrun
