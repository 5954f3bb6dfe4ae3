/*
 * Tests the command line's answers and the help text. One table-driven test passes each argument
 * list with two temporary streams and compares the exit status, the start of standard output and
 * the whole of standard error. The others look for words in the help text and for the exact
 * version line. Output is read back through one helper, so a stream must still be open when it is
 * checked.
 */
#include "app/kestrun.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/exit_status.h"
#include "platform/file.h"

namespace kestrun {
namespace {

// The text written to a temporary stream.
std::string Contents(std::FILE* stream) {
  // Writing leaves the position at the end, and C requires a repositioning call between writing to
  // a stream and reading from it.
  std::rewind(stream);
  std::string text;
  char buffer[256];
  std::size_t n;
  // Appends by count, so NUL bytes in the output are kept; an empty stream gives an empty string.
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
    text.append(buffer, n);
  return text;
}

TEST(AnswerCommandLineTest, AnswersHelpAndVersionAndRefusesAnythingElse) {
  struct Case {
    std::vector<const char*> argv;
    int status;
    const char* outStart;  // what standard output begins with
    const char* err;       // standard error, exactly
  };
  const Case cases[] = {
      {{"kestrun"}, -1, "", ""},
      {{"kestrun", "--help"}, 0, "Usage: kestrun [--help | --version]\n", ""},
      {{"kestrun", "-h"}, 0, "Usage: kestrun [--help | --version]\n", ""},
      {{"kestrun", "--version"}, 0, "kestrun ", ""},
      {{"kestrun", "--bank"},
       kExitUsage,
       "",
       "kestrun: unknown argument '--bank'\nTry 'kestrun --help'.\n"},
      {{"kestrun", "ROM"},
       kExitUsage,
       "",
       "kestrun: unknown argument 'ROM'\nTry 'kestrun --help'.\n"},
      {{"kestrun", "--help", "--version"},
       kExitUsage,
       "",
       "kestrun: takes at most one argument, --help or --version\n"
       "Try 'kestrun --help'.\n"},
  };
  for (const Case& c : cases) {
    std::FILE* out = OpenTemporaryStream();
    std::FILE* err = OpenTemporaryStream();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    // The vector holds no null pointer after its last argument, so the call must go by argc alone.
    int status = AnswerCommandLine(static_cast<int>(c.argv.size()),
                                   c.argv.data(), out, err);
    std::string label = c.argv.size() > 1 ? c.argv[1] : "(none)";
    EXPECT_EQ(status, c.status) << label;
    std::string written = Contents(out);
    EXPECT_EQ(written.rfind(c.outStart, 0), 0u) << label << ": " << written;
    // An empty prefix matches any text, so a case that expects no output needs this exact
    // comparison.
    if (c.outStart[0] == '\0') {
      EXPECT_EQ(written, "") << label;
    }
    EXPECT_EQ(Contents(err), c.err) << label;
    std::fclose(out);
    std::fclose(err);
  }
}

// The help speaks of the system it was built for, and of every exit status.
TEST(KestrunHelpTextTest, NamesEveryExitStatusAndOnlyThisSystemsThings) {
#ifdef _WIN32
  const std::vector<std::string> own = {"HKEY_LOCAL_MACHINE", "\\\\.\\NAME",
                                        "SOFTWARE\\Zorvex", "Application log"};
  const std::vector<std::string> others = {
      "/etc/", "/var/", "DISPLAY", "Qt", "KESTRUN_REGISTRY", "syslog"};
#else
  const std::vector<std::string> own = {
      "/etc/kestrun/registry.reg", "KESTRUN_REGISTRY", "DISPLAY", "system log"};
  const std::vector<std::string> others = {"HKEY_", "Event", "win32"};
#endif
  const std::string help = KestrunHelpText();
  for (const std::string& word : own) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  for (const std::string& word : others) {
    EXPECT_EQ(help.find(word), std::string::npos) << word;
  }
  // Each entry is only the start of a status's description; the wording after it is not checked.
  for (const char* status :
       {"0 the bank was downloaded", "1 the download failed",
        "2 the card's driver is not installed", "3 a bank is already on the"}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
}

// Checks the whole line, where the table above only checks that it starts with "kestrun ".
TEST(AnswerCommandLineTest, TheVersionIsTheProjects) {
  std::FILE* out = OpenTemporaryStream();
  const char* argv[] = {"kestrun", "--version"};
  AnswerCommandLine(2, argv, out, stderr);
  EXPECT_EQ(Contents(out), std::string("kestrun ") + KESTRUN_VERSION + "\n");
  std::fclose(out);
}

}  // namespace
}  // namespace kestrun
