/*
 * Checks the whole datagram that a run record becomes, by pointing the environment variable at a
 * socket the test owns and reading back what arrives there.
 */
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/system_log.h"
#include "platform/system_log_testing.h"

namespace kestrun {
namespace {

TEST(WriteRunRecordTest, SendsTheLineAsSyslogDoesToTheNamedSocket) {
  LogSocket log;
  ASSERT_TRUE(log.bound());
  SetEnvironmentValue("KESTRUN_LOG_SOCKET", log.path());
  // user.info (8 + 6) for a load, user.err (8 + 3) for a failure.
  WriteRunRecord({"Korel40-0", "/b.bnk", RunRecord::Outcome::kLoaded, ""});
  // Take does not wait, and needs no wait: a local datagram is queued by the time the write
  // returns.
  const std::string loaded = log.Take();
  WriteRunRecord(
      {"Korel40-0", "/b.bnk", RunRecord::Outcome::kFailed, "No bank file"});
  const std::string failed = log.Take();
  // Cleared before the checks, so that later tests in this process do not send to a socket that is
  // gone.
  ClearEnvironmentValue("KESTRUN_LOG_SOCKET");
  const std::string pid = std::to_string(::getpid());
  EXPECT_TRUE(std::regex_match(
      loaded, std::regex("<14>[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d "
                         "kestrun\\[" +
                         pid + "\\]: card Korel40-0, bank /b.bnk: loaded")))
      << loaded;
  // The stamp's shape was checked above, so here only the priority, tag and text matter.
  EXPECT_TRUE(std::regex_match(
      failed, std::regex("<11>.* kestrun\\[" + pid +
                         "\\]: card Korel40-0, bank /b.bnk: failed: No bank "
                         "file")))
      << failed;
}

}  // namespace
}  // namespace kestrun
