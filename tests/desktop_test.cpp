// kestrun on a desktop, end to end: the real program under a real X server
// (Xvfb), whose windows window_watch reports as the server announces them;
// the choice of the terminal when no window can be had; and the installation
// into a staging folder, as `make install DESTDIR=...` does it.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/card_tool_fixture.h"
#include "tests/e2e_process.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::json;

constexpr char kCard[] = "Korel40-0";
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";
constexpr char kDevicesKey[] =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters\\Device0\\Devices]\n\"Korel40-0\"=\"\"\n\n";

std::string ZorvexKey(const std::string& sound) {
  std::string quoted;
  for (char c : sound) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n\"Sound\"=\"" + quoted +
         "\"\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process whose standard input and output the test holds.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      Wait();
    }
    CloseInput();
    if (output_ >= 0) ::close(output_);
  }

  // Starts `argv` with `extraEnvironment` added to this process's; standard
  // error goes to /dev/null. With `outputFd` >= 0 the child writes its
  // standard output there instead of to the pipe.
  bool Start(const std::vector<std::string>& argv,
             const std::vector<std::string>& extraEnvironment) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    std::vector<std::string> env = extraEnvironment;
    pid_ = ::fork();
    if (pid_ == 0) {
      for (std::string& entry : env) ::putenv(entry.data());
      int nowhere = ::open("/dev/null", O_WRONLY);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(nowhere, STDERR_FILENO);
      ::execvp(argp[0], argp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    return pid_ > 0;
  }

  // One line of standard output without its line feed; false at its end.
  bool ReadLine(std::string* line) {
    line->clear();
    char c;
    while (true) {
      ssize_t n = ::read(output_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return !line->empty();
      if (c == '\n') return true;
      *line += c;
    }
  }

  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // Ends it at once (SIGKILL) and reaps it.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Wait();
  }

  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// An X server of the test's own. Xvfb picks a free display number itself
// and tells it through -displayfd, so tests running side by side never
// race for one.
class XServer {
 public:
  bool Start() {
    // The server writes the display number to its standard output.
    if (!server_.Start({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24",
                        "-nolisten", "tcp"},
                       {})) {
      return false;
    }
    std::string number;
    if (!server_.ReadLine(&number) || number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  const std::string& display() const { return display_; }
  // The server goes away, as a display does when its session ends.
  void Kill() { server_.Kill(); }

 private:
  Child server_;
  std::string display_;
};

// What window_watch saw while something ran.
struct WindowEvent {
  std::string kind;    // map, unmap, destroy
  std::string window;  // its id
  std::string title;   // for map
};

class WindowWatch {
 public:
  bool Start(const std::string& display) {
    if (!watch_.Start({WINDOW_WATCH_BIN}, {"DISPLAY=" + display})) return false;
    std::string line;
    return watch_.ReadLine(&line) && line == "ready";
  }

  // Everything the server announced until now.
  std::vector<WindowEvent> Finish() {
    watch_.CloseInput();
    std::vector<WindowEvent> events;
    std::string line;
    while (watch_.ReadLine(&line)) {
      std::istringstream words(line);
      WindowEvent event;
      words >> event.kind >> event.window;
      std::getline(words >> std::ws, event.title);
      events.push_back(event);
    }
    EXPECT_EQ(watch_.Wait(), 0);
    return events;
  }

 private:
  Child watch_;
};

// An X display that no server answers: no socket and no lock for it.
std::string UnservedDisplay() {
  for (int number = 4711;; ++number) {
    std::string n = std::to_string(number);
    if (!fs::exists("/tmp/.X11-unix/X" + n) &&
        !fs::exists("/tmp/.X" + n + "-lock")) {
      return ":" + n;
    }
  }
}

// The titles of the windows that were shown, in order.
std::vector<std::string> ShownTitles(const std::vector<WindowEvent>& events) {
  std::vector<std::string> titles;
  for (const WindowEvent& event : events) {
    if (event.kind == "map") titles.push_back(event.title);
  }
  return titles;
}

// True when every window that was shown was hidden or destroyed after.
bool EveryShownWindowWent(const std::vector<WindowEvent>& events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind != "map") continue;
    bool went = false;
    for (std::size_t j = i + 1; j < events.size() && !went; ++j) {
      went = events[j].window == events[i].window &&
             (events[j].kind == "unmap" || events[j].kind == "destroy");
    }
    if (!went) return false;
  }
  return true;
}

// The scratch folder, the cards' folder and the card are the shared
// fixture's (tests/card_tool_fixture.h); kestrun's environment here is a
// desktop's.
class KestrunOnADisplay : public CardToolTest {
 protected:
  KestrunOnADisplay() { card_ = kCard; }

  void SetUp() override {
    // kestrun's own choice of Qt platform is what is tested: nothing from
    // the test's environment may make it for it.
    ::unsetenv("QT_QPA_PLATFORM");
    CardToolTest::SetUp();
    registry_ = folder_.File("registry.reg");
    runtime_ = folder_.File("runtime");
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_TRUE(x_.Start()) << "Xvfb did not start";
  }

  std::map<std::string, std::string> Environment(
      const std::string& display) const {
    return {{"KESTRUN_REGISTRY", registry_},
            {"KESTRUN_DEVICES", devices_},
            {"DISPLAY", display},
            {"XDG_RUNTIME_DIR", runtime_}};
  }

  void Configure(const std::string& text) {
    std::ofstream(registry_, std::ios::binary) << text;
  }

  // Runs kestrun on `display` with `extra` in its environment, and what
  // the X server announced meanwhile.
  ProcessResult RunWatched(const std::string& display,
                           const std::map<std::string, std::string>& extra,
                           std::vector<WindowEvent>* events) {
    WindowWatch watch;
    EXPECT_TRUE(watch.Start(x_.display()));
    std::map<std::string, std::string> environment = Environment(display);
    environment.insert(extra.begin(), extra.end());
    ProcessResult run = RunProcess({KESTRUN_BIN}, environment);
    *events = watch.Finish();
    return run;
  }

  std::string registry_, runtime_;
  XServer x_;
};

TEST_F(KestrunOnADisplay, WithoutTheDriverNoWindowEverAppears) {
  Configure(std::string(kHeader) + ZorvexKey("ROM"));
  std::vector<WindowEvent> events;
  ProcessResult run = RunWatched(x_.display(), {}, &events);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(ShownTitles(events), IsEmpty());
  EXPECT_EQ(Json::parse(Card({"trace", kCard, "--json"})), Json::array());
}

TEST_F(KestrunOnADisplay, ABankLoadsUnderAWindowThatClosesByItself) {
  if (!KESTRUN_QT_BACKEND) {
    GTEST_SKIP() << "this build has no Qt window backend: kestrun shows no "
                    "window to watch";
  }
  std::string bank = Synth("strings.bnk", {"--seed", "11"});
  Json before = Json::parse(Card({"show", kCard, "--json"}));
  Configure(std::string(kHeader) + kDevicesKey + ZorvexKey(bank));

  std::vector<WindowEvent> events;
  ProcessResult run = RunWatched(x_.display(), {}, &events);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  // One window, the dialog, and no message box; gone before kestrun ended.
  EXPECT_THAT(ShownTitles(events), ElementsAre("Kestrun"));
  EXPECT_TRUE(EveryShownWindowWent(events));
  // Its title bar offers nothing but a move: no minimise, maximise or close
  // button (Motif hints: functions and decorations given; functions move;
  // decorations border and title).
  std::vector<std::string> hints;
  for (const WindowEvent& event : events) {
    if (event.kind == "hints") hints.push_back(event.title);
  }
  EXPECT_THAT(hints, ElementsAre("3 4 10"));
  // The card holds the bank, word for word.
  ProcessResult verify = RunProcess(
      {KESTRUN_CARD_BIN, "verify", kCard, "--bank", bank}, Environment(""));
  EXPECT_EQ(verify.exitStatus, 0) << verify.out << verify.err;
  Json after = Json::parse(Card({"show", kCard, "--json"}));
  EXPECT_NE(after["banks"], before["banks"]);
}

// The display goes away at chosen moments of a run on the Qt window: before
// the window module's check, between it and the window, while the window is
// up. Each time kestrun ends with 0 (it went on on the terminal) or with 1
// and a note, never by a signal (an abort is 134), and the next run finds a
// card that holds together.
TEST_F(KestrunOnADisplay, ADisplayThatGoesAwayNeverMakesKestrunAbort) {
  if (!KESTRUN_QT_BACKEND) {
    GTEST_SKIP() << "this build has no Qt window backend";
  }
  // A bank of 6M words on a card of 16M: a load long enough for the
  // moments to fall before, in and after the window.
  const std::string bank =
      Synth("long.bnk", {"--seed", "5", "--samples", "0xC00000"});
  Configure(std::string(kHeader) + kDevicesKey + ZorvexKey(bank));
  const std::string errors = folder_.File("errors");
  for (const int delayMs : {0, 10, 20, 30, 40, 50, 60, 80, 100, 150, 250}) {
    SCOPED_TRACE("display gone after " + std::to_string(delayMs) + " ms");
    ASSERT_NO_FATAL_FAILURE(Init({"--memory", "0x1000000"}));
    XServer display;
    ASSERT_TRUE(display.Start());
    Child kestrun;
    ASSERT_TRUE(kestrun.Start(
        {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", KESTRUN_BIN, errors},
        {"KESTRUN_REGISTRY=" + registry_, "KESTRUN_DEVICES=" + devices_,
         "KESTRUN_UI=qt", "DISPLAY=" + display.display(),
         "XDG_RUNTIME_DIR=" + runtime_}));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    display.Kill();
    const int status = kestrun.Wait();
    const std::string said = ReadFile(errors);
    EXPECT_TRUE(status == 0 || status == 1) << status << ": " << said;
    if (status == 1) {
      EXPECT_THAT(said, HasSubstr("kestrun: note: ")) << said;
    }
    // The card is free again (a process that ended inside exit() lets go of
    // its files a moment after it is reaped), and the next run (on the
    // terminal) finds a card that holds together.
    bool released = false;
    for (int tries = 0; tries < 500 && !released; ++tries) {
      released = CardTool("fault", kCard, {"clear"}).exitStatus == 0;
      if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(released);
    ProcessResult next =
        RunProcess({KESTRUN_BIN}, {{"KESTRUN_REGISTRY", registry_},
                                   {"KESTRUN_DEVICES", devices_},
                                   {"KESTRUN_UI", "text"}});
    EXPECT_TRUE(next.exitStatus == 0 || next.exitStatus == 3) << next.err;
    ProcessResult verify = RunProcess(
        {KESTRUN_CARD_BIN, "verify", kCard, "--bank", bank}, Environment(""));
    EXPECT_EQ(verify.exitStatus, 0) << verify.out << verify.err;
  }
}

TEST_F(KestrunOnADisplay, TheTerminalIsUsedWhenAskedForOrWhenNoDisplayAnswers) {
  Configure(std::string(kHeader) + kDevicesKey + ZorvexKey("ROM"));
  // With the Qt backend built in, kestrun tries it first and says why it
  // fell back; without, a display is no reason to try, and only an explicit
  // KESTRUN_UI=qt is answered with a note.
  const std::string fallback =
      "kestrun: the Qt window backend cannot start; using the text backend\n";
  const std::string noQt =
      "kestrun: KESTRUN_UI=qt, but this build has no Qt window backend; "
      "using the text backend\n";
  struct Case {
    const char* name;
    bool ownDisplay;  // else a display no server answers
    std::map<std::string, std::string> extra;
    std::string err;
  };
  // A module that cannot be loaded counts as a build without one, and the
  // loader's reason is told.
  const std::string absentModule = folder_.File("absent.so");
  const std::string cannotLoad =
      "kestrun: note: the Qt window module cannot be loaded: " + absentModule +
      ": cannot open shared object file: No such file or directory\n";
  const Case cases[] = {
      {"KESTRUN_UI=text", true, {{"KESTRUN_UI", "text"}}, ""},
      {"no server, chosen by DISPLAY",
       false,
       {},
       KESTRUN_QT_BACKEND ? fallback : ""},
      {"no server, KESTRUN_UI=qt",
       false,
       {{"KESTRUN_UI", "qt"}},
       KESTRUN_QT_BACKEND ? fallback : noQt},
      {"no module, chosen by DISPLAY",
       true,
       {{"KESTRUN_QT_MODULE", absentModule}},
       KESTRUN_QT_BACKEND ? cannotLoad : ""},
      {"no module, KESTRUN_UI=qt",
       true,
       {{"KESTRUN_UI", "qt"}, {"KESTRUN_QT_MODULE", absentModule}},
       KESTRUN_QT_BACKEND ? noQt + cannotLoad : noQt},
  };
  for (const Case& c : cases) {
    std::vector<WindowEvent> events;
    std::string display = c.ownDisplay ? x_.display() : UnservedDisplay();
    ProcessResult run = RunWatched(display, c.extra, &events);
    EXPECT_EQ(run.exitStatus, 0) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_THAT(ShownTitles(events), IsEmpty()) << c.name;
  }
}

// The installation, staged below DESTDIR, for each kind of prefix.
class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrun-install-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  ProcessResult Install(const std::string& destdir, const std::string& prefix) {
    return RunProcess({KESTRUN_CMAKE, "--install", KESTRUN_BUILD_DIR,
                       "--prefix", prefix},
                      {{"DESTDIR", destdir}});
  }

  std::string folder_;
};

bool IsExecutableFile(const fs::path& path) {
  return fs::is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

// `program`, asked for the Qt backend on the offscreen platform, loads a
// bank named "ROM" into a card of its own folder's; without the module it
// would say so, and a build without Qt says so as well.
void ExpectInstalledProgramShowsItsWindow(const fs::path& program) {
  char pattern[] = "/tmp/kestrun-installed-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string devices = folder + "/devices";
  const std::string registry = folder + "/registry.reg";
  fs::create_directory(devices);
  std::ofstream(registry, std::ios::binary)
      << kHeader << kDevicesKey << ZorvexKey("ROM");
  std::map<std::string, std::string> environment = {
      {"KESTRUN_REGISTRY", registry}, {"KESTRUN_DEVICES", devices}};
  ProcessResult init =
      RunProcess({KESTRUN_CARD_BIN, "init", kCard}, environment);
  EXPECT_EQ(init.exitStatus, 0) << init.err;
  environment.insert({{"KESTRUN_UI", "qt"},
                      {"QT_QPA_PLATFORM", "offscreen"},
                      {"XDG_RUNTIME_DIR", folder}});
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  ProcessResult run = RunProcess({program.string()}, environment);
  EXPECT_EQ(run.exitStatus, 0) << program;
  EXPECT_EQ(run.err, KESTRUN_QT_BACKEND
                         ? ""
                         : "kestrun: KESTRUN_UI=qt, but this build has no Qt "
                           "window backend; using the text backend\n")
      << program;
  fs::remove_all(folder);
}

// One test for every install: each writes the build's install_manifest.txt,
// which the test reads.
TEST_F(Installation, PutsEachFileWhereItsPrefixSaysAndLeavesWhatIsThereAlone) {
  struct Case {
    std::string prefix;
    std::string etc;     // where the configuration and autostart go
    std::string varLib;  // where the cards go
  };
  const Case cases[] = {
      {"/usr", "/etc", "/var/lib"},
      {"/usr/local/", "/etc", "/var/lib"},
      {"/opt/kestrun", "/opt/kestrun/etc", "/opt/kestrun/var/lib"},
  };
  // The pages as the build made them (docs/CMakeLists.txt: the version and
  // date filled in).
  const std::string docs = std::string(KESTRUN_BUILD_DIR) + "/docs/man/";
  const std::string sources = std::string(KESTRUN_SOURCE_DIR) + "/";
  bool prefixExistedBefore[std::size(cases)];
  for (const Case& c : cases)
    prefixExistedBefore[&c - cases] = fs::exists(c.prefix);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::string stage = folder_ + "/stage" + std::to_string(&c - cases);
    ProcessResult install = Install(stage, c.prefix);
    ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
    fs::path root = fs::path(stage + "/" + c.prefix).lexically_normal();

    for (const char* program : {"kestrun", "kestrun-card", "kestrun-bank"}) {
      EXPECT_TRUE(IsExecutableFile(root / "bin" / program)) << program;
      std::string page = std::string(program) + ".1";
      EXPECT_EQ(ReadFile(root / "share/man/man1" / page), ReadFile(docs + page))
          << page;
    }
    // The card image format the pages point to, and the tools' completion.
    EXPECT_EQ(ReadFile(root / "share/doc/kestrun/card-image.md"),
              ReadFile(sources + "docs/card-image.md"));
    for (const char* completion : {"kestrun", "kestrun-card", "kestrun-bank"}) {
      EXPECT_EQ(
          ReadFile(root / "share/bash-completion/completions" / completion),
          ReadFile(sources + "packaging/bash-completion/" + completion))
          << completion;
    }
    EXPECT_EQ(ReadFile(stage + c.etc + "/xdg/autostart/kestrun.desktop"),
              ReadFile(std::string(KESTRUN_SOURCE_DIR) +
                       "/packaging/kestrun.desktop"));
    for (const std::string& dir :
         {c.etc + "/kestrun", c.varLib + "/kestrun/devices"}) {
      EXPECT_TRUE(fs::is_directory(stage + dir)) << dir;
      EXPECT_TRUE(fs::is_empty(stage + dir)) << dir;
    }
    // Every file installed landed in the staging folder, and a prefix that
    // is not on this machine did not come into being.
    std::istringstream manifest(
        ReadFile(std::string(KESTRUN_BUILD_DIR) + "/install_manifest.txt"));
    std::string path;
    int files = 0;
    while (std::getline(manifest, path)) {
      EXPECT_TRUE(fs::is_regular_file(stage + "/" + path)) << path;
      ++files;
    }
    if (!prefixExistedBefore[&c - cases]) {
      EXPECT_FALSE(fs::exists(c.prefix)) << "written outside DESTDIR";
    }

    // Installed again over a configuration and a card: both stay as they are.
    std::string registry = stage + c.etc + "/kestrun/registry.reg";
    std::string card = stage + c.varLib + "/kestrun/devices/" + kCard;
    const std::string configuration = std::string(kHeader) + kDevicesKey +
                                      ZorvexKey("ROM");
    std::ofstream(registry) << configuration;
    std::ofstream(card) << "card image";
    ProcessResult again = Install(stage, c.prefix);
    ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
    EXPECT_EQ(ReadFile(registry), configuration);
    EXPECT_EQ(ReadFile(card), "card image");
    EXPECT_GE(files, 7);

    // The installed kestrun finds its installed Qt module: asked for Qt, it
    // shows its dialog (offscreen) without a note.
    ExpectInstalledProgramShowsItsWindow(root / "bin/kestrun");
  }
}

// The start of every run pays for what kestrun links: Qt is only loaded
// when a window is shown.
TEST(KestrunProgram, LinksNoQtLibrary) {
  ProcessResult ldd = RunProcess({"/usr/bin/ldd", KESTRUN_BIN}, {});
  ASSERT_EQ(ldd.exitStatus, 0) << ldd.err;
  EXPECT_NE(ldd.out.find("libc.so"), std::string::npos) << ldd.out;
  EXPECT_EQ(ldd.out.find("libQt"), std::string::npos) << ldd.out;
}

TEST(AutostartEntry, RunsKestrunAtLoginWithoutAMenuEntryOrATerminal) {
  std::istringstream entry(
      ReadFile(std::string(KESTRUN_SOURCE_DIR) + "/packaging/kestrun.desktop"));
  std::string line;
  ASSERT_TRUE(std::getline(entry, line));
  EXPECT_EQ(line, "[Desktop Entry]");
  std::map<std::string, std::string> keys;
  while (std::getline(entry, line)) {
    ASSERT_FALSE(line.empty() || line[0] == '[') << "one group only: " << line;
    std::size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos) << line;
    EXPECT_TRUE(
        keys.emplace(line.substr(0, equals), line.substr(equals + 1)).second)
        << "key given twice: " << line;
  }
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Kestrun");
  EXPECT_EQ(keys["Exec"], "kestrun");
  EXPECT_EQ(keys["Terminal"], "false");
  EXPECT_EQ(keys["NoDisplay"], "true");
}

TEST(ManualPage, EachFormatsWithoutAWarning) {
  for (const char* page : {"kestrun.1", "kestrun-card.1", "kestrun-bank.1"}) {
    ProcessResult groff =
        RunProcess({"/usr/bin/groff", "-man", "-ww", "-z",
                    std::string(KESTRUN_BUILD_DIR) + "/docs/man/" + page},
                   {});
    EXPECT_EQ(groff.exitStatus, 0) << page;
    EXPECT_EQ(groff.err, "") << page;
  }
}

// Each page's footer gives the project's version and the build's date.
TEST(ManualPage, TheFooterHasTheVersionAndDateOfTheBuild) {
  for (const char* page : {"kestrun.1", "kestrun-card.1", "kestrun-bank.1"}) {
    const std::string text =
        ReadFile(std::string(KESTRUN_BUILD_DIR) + "/docs/man/" + page);
    const std::string th = text.substr(0, text.find('\n'));
    EXPECT_NE(th.find(std::string("\"Kestrun ") + KESTRUN_VERSION + "\""),
              std::string::npos)
        << th;
    EXPECT_TRUE(std::regex_search(
        th, std::regex("\"20[0-9]{2}-[01][0-9]-[0-3][0-9]\"")))
        << th;
    EXPECT_EQ(th.find('@'), std::string::npos) << th;
  }
}

}  // namespace
}  // namespace kestrun
