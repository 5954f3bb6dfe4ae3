// What reaches the disk, and in which order, when kestrun loads a bank: the
// system calls of a real load, recorded by strace(1), with the file each
// descriptor names. A power cut at any moment must find either no journal
// and untouched tables, or a journal on the disk for every table write that
// may be there, so:
//
//   the journal is flushed (fsync of the file, then of its folder, after the
//   rename that names it) before the first table write;
//   the card image is flushed (msync and fsync) after the last table write
//   and before the journal is removed;
//   the removal is flushed with its folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/card_tool_fixture.h"

namespace kestrun {
namespace {

// One system call as strace printed it.
struct SystemCall {
  std::string name;
  std::vector<std::string> arguments;  // as printed, split at top-level commas
  long result = -1;
};

std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      part += c;
      if (c == '\\' && i + 1 < text.size())
        part += text[++i];
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(part);
      part.clear();
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    part += c;
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// The calls of an `strace -f -qq -o FILE` record, in the order they ended.
std::vector<SystemCall> ReadCalls(const std::string& path) {
  static const std::regex kLine(
      R"(^\d+\s+([a-z0-9_]+)\((.*)\)\s+=\s+(-?\d+).*$)");
  std::vector<SystemCall> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) continue;
    calls.push_back({match[1], SplitArguments(match[2]), std::stol(match[3])});
  }
  return calls;
}

std::string Unquoted(const std::string& argument) {
  return argument.size() >= 2 && argument.front() == '"'
             ? argument.substr(1, argument.size() - 2)
             : argument;
}

// strace from the PATH, or empty.
std::string StracePath() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) +
                                  "/strace";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The environment of a traced program: in the sanitizer build the leak
// check, which cannot run under a tracer, is off (the other tests keep it).
std::map<std::string, std::string> Traced(
    std::map<std::string, std::string> environment) {
  const char* options = std::getenv("ASAN_OPTIONS");
  environment["ASAN_OPTIONS"] =
      std::string(options != nullptr && *options != '\0' ? options : "") +
      (options != nullptr && *options != '\0' ? ":" : "") + "detect_leaks=0";
  return environment;
}

class DurableOrderTest : public CardToolTest {
 protected:
  // kestrun under strace; its calls.
  std::vector<SystemCall> TracedLoad() {
    const std::string record = folder_.File("strace.out");
    const ProcessResult run = RunProcess(
        {StracePath(), "-f", "-qq", "-o", record, "-e",
         "trace=openat,pwrite64,msync,fsync,fdatasync,linkat,renameat,"
         "renameat2,unlinkat,close",
         KESTRUN_BIN},
        Traced(Environment()));
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return ReadCalls(record);
  }
};

TEST_F(DurableOrderTest, TheJournalIsOnTheDiskBeforeTheTablesAndGoesAfterThem) {
  // strace is one of the build's packages; a system that forbids tracing
  // (no ptrace) cannot run this test.
  ASSERT_FALSE(StracePath().empty()) << "strace is not installed";
  const ProcessResult probe = RunProcess(
      {StracePath(), "-qq", "-o", "/dev/null", KESTRUN_BIN, "--version"},
      Traced({}));
  if (probe.exitStatus != 0) GTEST_SKIP() << "no tracing here: " << probe.err;
  ASSERT_NO_FATAL_FAILURE(Init());
  UseBank(Synth("bank.bnk", {"--samples", "1M", "--seed", "3"}));
  const std::vector<SystemCall> calls = TracedLoad();

  // What each descriptor names while it is open: the image, the journal
  // folder, or the journal's temporary.
  enum class Names { kOther, kImage, kJournalFolder, kTemporary };
  std::map<long, Names> open;
  const auto kind = [&](const std::string& fd) {
    const auto found = open.find(std::atol(fd.c_str()));
    return found == open.end() ? Names::kOther : found->second;
  };
  std::optional<std::size_t> temporarySynced, renamed, folderSynced,
      firstTableWrite, lastTableWrite, imageMsynced, imageSynced, removed,
      removalSynced;
  std::size_t tableWrites = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const SystemCall& call = calls[i];
    const auto argument = [&](std::size_t n) {
      return n < call.arguments.size() ? call.arguments[n] : std::string();
    };
    if (call.name == "openat" && call.result >= 0) {
      const std::string path = Unquoted(argument(1));
      Names names = Names::kOther;
      if (path == ImagePath()) names = Names::kImage;
      if (path == devices_ + "/.journal") names = Names::kJournalFolder;
      if (path == "." && kind(argument(0)) == Names::kJournalFolder &&
          argument(2).find("O_TMPFILE") != std::string::npos) {
        names = Names::kTemporary;
      }
      open[call.result] = names;
    } else if (call.name == "close") {
      open.erase(std::atol(argument(0).c_str()));
    } else if (call.name == "fsync" && call.result == 0) {
      const Names names = kind(argument(0));
      if (names == Names::kTemporary && !renamed) temporarySynced = i;
      if (names == Names::kJournalFolder && renamed && !folderSynced)
        folderSynced = i;
      if (names == Names::kImage && lastTableWrite) imageSynced = i;
      if (names == Names::kJournalFolder && removed) removalSynced = i;
    } else if (call.name == "renameat" || call.name == "renameat2") {
      if (kind(argument(0)) == Names::kJournalFolder &&
          Unquoted(argument(3)) == kCard) {
        renamed = i;
      }
    } else if (call.name == "pwrite64" && kind(argument(0)) == Names::kImage &&
               renamed) {
      ++tableWrites;
      if (!firstTableWrite) firstTableWrite = i;
      lastTableWrite = i;
    } else if (call.name == "msync" && lastTableWrite) {
      imageMsynced = i;
    } else if (call.name == "unlinkat" &&
               kind(argument(0)) == Names::kJournalFolder &&
               Unquoted(argument(1)) == kCard) {
      removed = i;
    }
  }
  ASSERT_TRUE(temporarySynced) << "the journal was never flushed";
  ASSERT_TRUE(renamed && folderSynced) << "the journal's name never flushed";
  ASSERT_TRUE(firstTableWrite) << "no table write after the journal";
  EXPECT_EQ(tableWrites, 3u);  // the MIDI table, the memory table, the slots
  EXPECT_LT(*temporarySynced, *renamed);
  EXPECT_LT(*folderSynced, *firstTableWrite);
  ASSERT_TRUE(imageMsynced && imageSynced) << "the card was never flushed";
  ASSERT_TRUE(removed) << "the journal was never removed";
  EXPECT_LT(*lastTableWrite, *imageMsynced);
  EXPECT_LT(*imageSynced, *removed);
  ASSERT_TRUE(removalSynced) << "the removal was never flushed";
  EXPECT_LT(*removed, *removalSynced);
}

}  // namespace
}  // namespace kestrun
