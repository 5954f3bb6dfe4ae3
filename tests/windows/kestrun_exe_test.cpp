// kestrun.exe end to end under Wine: the configuration written into Wine's
// registry, an emulated card made by the Linux kestrun-card in a scratch
// folder, a bank made by the Linux kestrun-bank, and kestrun.exe run under
// window_probe.exe, which reports what its windows show and answers its
// message boxes. Each case also runs the Linux kestrun on an identical copy
// of the card with the same configuration: both must make the same driver
// calls and leave the same card.
//
// Runs inside tests/windows/wine-session.sh (WINEPREFIX and DISPLAY set, one
// Wine server kept running); KESTRUN_WINDOWS_BIN names the folder of
// kestrun.exe and window_probe.exe. The registry keys a case changes are
// saved before it and put back after it.
//
// Thread rules: one test thread.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bank/bank_load_test_fixture.h"
#include "platform/control_codes.h"
#include "platform/registry_test_text.h"
#include "tests/e2e_process.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using fixtures::kDevicesKey;
using fixtures::kRegistryHeader;
using fixtures::kZorvexKey;
using fixtures::RegString;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Json = nlohmann::json;

constexpr char kCard[] = "Korel40-0";
// The keys a case writes, as regedit names them.
constexpr char kServiceKey[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40";
constexpr char kParametersKey[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters";
constexpr char kDevice0Key[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
    "Parameters\\Device0";
constexpr char kZorvexFullKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex";

// .reg lines that delete `keys` (with every key below them).
std::string Deletions(const std::vector<std::string>& keys) {
  std::string lines;
  for (const std::string& key : keys) lines += "[-" + key + "]\n";
  return lines;
}

// A file regedit exported (UTF-16LE) as text in lower case, for looking up
// key names (ASCII), which compare without regard to case.
std::string ExportedKeys(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  for (char c; in.get(c);) {
    if (c != '\0') text += static_cast<char>(std::tolower(c));
  }
  return text;
}

// A program's full path, looked up on PATH as a shell would; "" when absent.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The Windows name of a Linux path under Wine, through its drive Z:.
std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

// The quoted texts of one probe line, unescaped, in order.
std::vector<std::string> QuotedTexts(const std::string& line) {
  std::vector<std::string> texts;
  std::size_t i = line.find('"');
  while (i != std::string::npos && i < line.size()) {
    std::string text;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] != '\\' || i + 1 >= line.size()) {
        text += line[i];
        continue;
      }
      char code = line[++i];
      if (code == 'n') {
        text += '\n';
      } else if (code == 'r') {
        text += '\r';
      } else if (code == 't') {
        text += '\t';
      } else if (code == 'x' && i + 2 < line.size()) {
        text +=
            static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        text += code;
      }
    }
    texts.push_back(text);
    i = line.find('"', i + 1);
  }
  return texts;
}

struct Progress {
  int low, high, position;
  bool operator==(const Progress&) const = default;
};

void PrintTo(const Progress& p, std::ostream* out) {
  *out << p.low << ".." << p.high << " at " << p.position;
}

// What window_probe.exe reported of one run of kestrun.exe.
struct ProbeRun {
  int exitStatus = -1;
  std::vector<std::string> lines;
  std::string err;  // the probe's and kestrun.exe's standard error

  explicit ProbeRun(const ProcessResult& run)
      : exitStatus(run.exitStatus), err(run.err) {
    std::stringstream out(run.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
  }

  // The lines of one kind ("dialog", "message", ...), in order.
  std::vector<std::string> Lines(const std::string& kind) const {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line == kind || line.rfind(kind + " ", 0) == 0) found.push_back(line);
    }
    return found;
  }
  // The message boxes' texts, in order, with the line ends a window may
  // show as CR LF read as LF.
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : Lines("message")) {
      std::vector<std::string> quoted = QuotedTexts(line);
      std::string text = quoted.size() == 2 ? quoted[1] : "?";
      std::string lf;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
          continue;
        }
        lf += text[i];
      }
      texts.push_back(lf);
    }
    return texts;
  }
  std::vector<std::string> MessageCaptions() const {
    std::vector<std::string> captions;
    for (const std::string& line : Lines("message")) {
      captions.push_back(QuotedTexts(line).at(0));
    }
    return captions;
  }
  std::vector<Progress> ProgressSeen() const {
    std::vector<Progress> seen;
    for (const std::string& line : Lines("progress")) {
      Progress p{};
      if (std::sscanf(line.c_str(), "progress %d %d %d", &p.low, &p.high,
                      &p.position) == 3) {
        seen.push_back(p);
      }
    }
    return seen;
  }
  std::string Report() const {
    std::string report = "probe: exit " + std::to_string(exitStatus) + "\n";
    for (const std::string& line : lines) report += "  " + line + "\n";
    return report + "stderr: " + err;
  }
};

// The "kestrun: note: " lines of a standard error, without line ends.
std::vector<std::string> NoteLines(const std::string& err) {
  std::vector<std::string> notes;
  std::stringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("kestrun: note: ", 0) == 0) notes.push_back(line);
  }
  return notes;
}

// The host address width of the Windows program at `path`, from its PE
// header's machine: 4 for 32-bit x86, 8 for x86-64; 0 for anything else.
std::uint32_t AddressBytesOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char dos[64] = {};
  if (!file.read(reinterpret_cast<char*>(dos), sizeof dos)) return 0;
  const std::uint32_t pe = dos[0x3C] | dos[0x3D] << 8 | dos[0x3E] << 16 |
                           static_cast<std::uint32_t>(dos[0x3F]) << 24;
  unsigned char header[6] = {};
  if (!file.seekg(pe) ||
      !file.read(reinterpret_cast<char*>(header), sizeof header) ||
      std::memcmp(header, "PE\0\0", 4) != 0)
    return 0;
  switch (header[4] | header[5] << 8) {
    case 0x014C:
      return 4;  // IMAGE_FILE_MACHINE_I386
    case 0x8664:
      return 8;  // IMAGE_FILE_MACHINE_AMD64
    default:
      return 0;
  }
}

// The Linux kestrun's driver calls as a Windows program of `addressBytes`
// makes them: the calls that carry a host address (the memory calls and
// GetMemMapAddress) have an input of that width's size instead of this
// program's.
Json AtAddressWidth(Json trace, std::uint32_t addressBytes) {
  for (Json& call : trace) {
    const std::uint32_t code = call.value("code", 0u);
    if (code == kIoctlReadCardMemory || code == kIoctlWriteCardMemory) {
      if (call.value("inputSize", 0u) == kMemoryInputSize)
        call["inputSize"] = MemoryInputSize(addressBytes);
    } else if (code == kIoctlGetMemMapAddress) {
      if (call.value("inputSize", 0u) == kMemMapInputSize)
        call["inputSize"] = addressBytes;
    }
  }
  return trace;
}

// Where two driver call traces first differ, or "" when they are equal.
std::string TraceDifference(const Json& windows, const Json& onLinux) {
  std::size_t n = std::min(windows.size(), onLinux.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (windows[i] != onLinux[i]) {
      return "call " + std::to_string(i) + ": kestrun.exe " +
             windows[i].dump() + ", Linux kestrun " + onLinux[i].dump();
    }
  }
  if (windows.size() != onLinux.size()) {
    return std::to_string(windows.size()) + " calls by kestrun.exe, " +
           std::to_string(onLinux.size()) + " by the Linux kestrun";
  }
  return "";
}

// The configuration of a case: the driver's Devices key naming the card,
// and the bank ("Sound"), either of which may be left out.
struct Settings {
  bool devices = true;
  std::string sound;  // a path or "ROM"; "" leaves SOFTWARE\Zorvex out
};

class KestrunExeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wine_ = FindOnPath("wine");
    ASSERT_FALSE(wine_.empty()) << "wine is not on PATH";
    const char* bin = std::getenv("KESTRUN_WINDOWS_BIN");
    ASSERT_NE(bin, nullptr) << "KESTRUN_WINDOWS_BIN names no folder";
    windowsBin_ = bin;
    for (const char* program : {"kestrun.exe", "window_probe.exe"}) {
      ASSERT_TRUE(fs::exists(windowsBin_ + "/" + program))
          << windowsBin_ << "/" << program;
    }
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && display[0] != '\0')
        << "no DISPLAY: run inside tests/windows/wine-session.sh";
    display_ = display;

    char pattern[] = "/tmp/kestrun-wine-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    devices_ = folder_ + "/devices";
    linuxDevices_ = folder_ + "/linux-devices";
    fs::create_directories(devices_);
    fs::create_directories(linuxDevices_);
    SaveRegistry();
    Card({"init", kCard});
  }

  void TearDown() override {
    if (!folder_.empty()) {
      RestoreRegistry();
      fs::remove_all(folder_);
    }
  }

  // wine ARGS...; the test fails unless it ends with 0 when `mustPass`.
  ProcessResult Wine(std::vector<std::string> args, bool mustPass = true) {
    args.insert(args.begin(), wine_);
    ProcessResult run = RunProcess(args, {{"DISPLAY", display_}});
    if (mustPass) {
      EXPECT_EQ(run.exitStatus, 0)
          << args[1] << " " << args[2] << ": " << run.out << run.err;
    }
    return run;
  }
  // Loads a .reg text into Wine's registry.
  void Import(const std::string& text) {
    std::string file = folder_ + "/import.reg";
    std::ofstream(file, std::ios::binary) << text;
    Wine({"regedit", "/S", WindowsPath(file)});
  }
  // regedit's export of `key` with the keys below it, into a file of the
  // scratch folder; "" when there is no such key.
  std::string Export(const std::string& key) {
    std::string file = folder_ + "/saved-" + std::to_string(saved_.size()) +
                       ".reg";
    Wine({"regedit", "/E", WindowsPath(file), key}, false);
    return fs::exists(file) ? file : "";
  }

  // Takes the keys a case writes out of the way, each Wine start counting:
  // the driver's key and SOFTWARE\Zorvex are exported as they are, Device0
  // and Zorvex deleted. Afterwards the outermost driver key that was not
  // there (else Device0) and Zorvex are deleted, and the exports loaded back.
  void SaveRegistry() {
    std::string service = Export(kServiceKey);
    if (service.empty()) {
      made_.push_back(kServiceKey);
    } else {
      saved_.push_back(service);
      std::string section = std::string("[") + kParametersKey + "]";
      for (char& c : section) c = static_cast<char>(std::tolower(c));
      bool parameters = ExportedKeys(service).find(section) !=
                        std::string::npos;
      made_.push_back(parameters ? kDevice0Key : kParametersKey);
    }
    std::string zorvex = Export(kZorvexFullKey);
    if (!zorvex.empty()) saved_.push_back(zorvex);
    made_.push_back(kZorvexFullKey);
    if (!saved_.empty()) {
      Import(kRegistryHeader + Deletions({kDevice0Key, kZorvexFullKey}));
    }
  }
  void RestoreRegistry() {
    Import(kRegistryHeader + Deletions(made_));
    for (const std::string& file : saved_) {
      Wine({"regedit", "/S", WindowsPath(file)});
    }
  }

  // The configuration in the registry export format, with `sound` as the
  // bank's path.
  static std::string RegText(const Settings& settings,
                             const std::string& sound) {
    std::string text = kRegistryHeader;
    if (settings.devices) {
      text += std::string(kDevicesKey) + RegString(kCard) + "=\"\"\n\n";
    }
    if (!settings.sound.empty())
      text += std::string(kZorvexKey) + "\"Sound\"=" + RegString(sound) + "\n";
    return text;
  }
  static bool IsRom(const std::string& sound) {
    return sound == "ROM" || sound == "rom";
  }

  // kestrun.exe under the probe, configured through Wine's registry, with
  // the card in devices_.
  // `environment` adds to the variables kestrun.exe sees.
  ProbeRun RunExe(const Settings& settings,
                  const std::vector<std::string>& probeOptions = {},
                  std::map<std::string, std::string> environment = {}) {
    // What an earlier run configured goes first.
    std::string text = RegText(settings, IsRom(settings.sound)
                                             ? settings.sound
                                             : WindowsPath(settings.sound));
    Import(kRegistryHeader + Deletions({kDevice0Key, kZorvexFullKey}) +
           text.substr(std::string(kRegistryHeader).size()));
    std::vector<std::string> probe = {
        wine_, windowsBin_ + "/window_probe.exe", "--timeout", "60"};
    probe.insert(probe.end(), probeOptions.begin(), probeOptions.end());
    probe.push_back(WindowsPath(windowsBin_ + "/kestrun.exe"));
    environment["DISPLAY"] = display_;
    environment["KESTRUN_DEVICES"] = WindowsPath(devices_);
    return ProbeRun(RunProcess(probe, environment));
  }

  // The Linux kestrun with the same configuration, on linuxDevices_.
  ProcessResult RunLinux(const Settings& settings) {
    std::string registry = folder_ + "/registry.reg";
    std::ofstream(registry, std::ios::binary)
        << RegText(settings, settings.sound);
    return RunProcess({KESTRUN_BIN}, {{"KESTRUN_REGISTRY", registry},
                                      {"KESTRUN_DEVICES", linuxDevices_},
                                      {"KESTRUN_UI", "text"}});
  }

  // kestrun-card ARGS... on the card folder `folder`; the test fails unless
  // it succeeds. Its standard output.
  std::string Card(std::vector<std::string> args, std::string folder = "") {
    args.insert(args.begin(), KESTRUN_CARD_BIN);
    args.push_back("--devices");
    args.push_back(folder.empty() ? devices_ : folder);
    ProcessResult run = RunProcess(args, {});
    EXPECT_EQ(run.exitStatus, 0) << args[1] << ": " << run.out << run.err;
    return run.out;
  }
  Json Show(const std::string& folder) {
    return Json::parse(Card({"show", kCard, "--json"}, folder));
  }
  Json Trace(const std::string& folder) {
    return Json::parse(Card({"trace", kCard, "--json"}, folder));
  }
  // The card as it is now, copied for the Linux kestrun.
  void CopyCardForLinux() {
    fs::copy_file(devices_ + "/" + kCard, linuxDevices_ + "/" + kCard,
                  fs::copy_options::overwrite_existing);
  }
  // Both programs made the same driver calls, each with the inputs of its
  // own width (kestrun.exe may be a 32-bit program), and left the same card.
  void ExpectSameCards() {
    const std::uint32_t width = AddressBytesOf(windowsBin_ + "/kestrun.exe");
    ASSERT_NE(width, 0u) << windowsBin_ << "/kestrun.exe is no x86 program";
    EXPECT_EQ(TraceDifference(Trace(devices_),
                              AtAddressWidth(Trace(linuxDevices_), width)),
              "");
    EXPECT_EQ(Show(devices_), Show(linuxDevices_));
  }

  // kestrun-bank synth -o FOLDER/NAME OPTIONS...; the bank's path.
  std::string Synth(const std::string& name,
                    std::vector<std::string> options = {}) {
    std::string path = folder_ + "/" + name;
    std::vector<std::string> args = {KESTRUN_BANK_BIN, "synth", "-o", path};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult made = RunProcess(args, {});
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    return path;
  }

  std::string wine_;
  std::string windowsBin_;
  std::string display_;
  std::string folder_;
  std::string devices_;
  std::string linuxDevices_;
  std::vector<std::string> made_;   // keys to delete afterwards
  std::vector<std::string> saved_;  // exports to load back afterwards
};

TEST_F(KestrunExeTest, LoadsABankWithTheDialogAndTheProgressBar) {
  const std::string bank = Synth("bank.bnk");
  CopyCardForLinux();
  const Settings settings{true, bank};

  const ProbeRun run = RunExe(settings);
  EXPECT_EQ(run.exitStatus, 0) << run.Report();
  EXPECT_THAT(run.Lines("dialog"),
              ElementsAre("dialog \"Kestrun\"", "dialog closed"))
      << run.Report();
  EXPECT_THAT(run.Lines("text"),
              ElementsAre("text \"Downloading Bank in Ram\""))
      << run.Report();
  EXPECT_THAT(run.Lines("message"), IsEmpty()) << run.Report();
  EXPECT_THAT(run.Lines("exit"), ElementsAre("exit 0")) << run.Report();

  // Every change of the bar: the range set to the number of blocks the
  // bank plans (three sample blocks, two parameter pages), then one step a
  // block up to the last.
  EXPECT_THAT(run.ProgressSeen(),
              ElementsAre(Progress{0, 5, 0}, Progress{0, 5, 1},
                          Progress{0, 5, 2}, Progress{0, 5, 3},
                          Progress{0, 5, 4}, Progress{0, 5, 5}))
      << run.Report();

  // The card holds the bank, relocated where it landed, as the Linux kestrun
  // puts it there.
  ProcessResult verify = RunProcess({KESTRUN_CARD_BIN, "verify", kCard,
                                     "--bank", bank, "--devices", devices_},
                                    {});
  EXPECT_EQ(verify.exitStatus, 0) << verify.out << verify.err;
  ProcessResult onLinux = RunLinux(settings);
  EXPECT_EQ(onLinux.exitStatus, 0) << onLinux.err;
  ExpectSameCards();
}

TEST_F(KestrunExeTest, RomLoadsNoFileAndOnlyResetsTheCard) {
  for (const char* rom : {"ROM", "rom"}) {
    SCOPED_TRACE(rom);
    Card({"trace", kCard, "--clear"});
    CopyCardForLinux();
    const Settings settings{true, rom};
    const ProbeRun run = RunExe(settings);
    EXPECT_EQ(run.exitStatus, 0) << run.Report();
    EXPECT_THAT(run.Lines("message"), IsEmpty()) << run.Report();
    // The bar is never touched. The dialog may come and go between two
    // looks of the probe; when it was seen, it was kestrun's.
    EXPECT_THAT(run.ProgressSeen(), IsEmpty()) << run.Report();
    if (!run.Lines("dialog").empty()) {
      EXPECT_THAT(run.Lines("dialog"),
                  ElementsAre("dialog \"Kestrun\"", "dialog closed"));
    }
    ProcessResult onLinux = RunLinux(settings);
    EXPECT_EQ(onLinux.exitStatus, 0) << onLinux.err;
    ExpectSameCards();
    Json card = Show(devices_);
    EXPECT_EQ(card["driverMode"], 1);
    EXPECT_EQ(card["mpu"]["uart"], true);
  }
}

// The run's event, as Wine records it: its Event Log prints each event's
// strings on the debug channel eventlog (an error event as "err:", others
// as "trace:"), a backslash doubled.
std::vector<std::string> EventsSeen(const std::string& err) {
  std::vector<std::string> events;
  const std::string tag = ":eventlog:ReportEventW L\"";
  std::stringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    std::string kind = line.substr(0, at);
    kind = kind.substr(kind.find(':') + 1);
    std::string text = line.substr(at + tag.size());
    if (!text.empty() && text.back() == '"') text.pop_back();
    for (std::size_t i = 0; (i = text.find("\\\\", i)) != std::string::npos;)
      text.erase(i++, 1);
    events.push_back(kind + " " + text);
  }
  return events;
}

// One event of the source Kestrun per run: a load, the same bank again
// (exit 3), a failure; none without the driver's key.
TEST_F(KestrunExeTest, EachRunLeavesOneEventInTheEventLog) {
  const std::string bank = Synth("logged.bnk");
  const std::string missing = folder_ + "/missing.bnk";
  const struct {
    Settings settings;
    int status;
    std::vector<std::string> events;
  } cases[] = {
      {{true, bank},
       0,
       {"trace card Korel40-0, bank " + WindowsPath(bank) + ": loaded"}},
      {{true, bank},
       3,
       {"trace card Korel40-0, bank " + WindowsPath(bank) +
        ": already loaded"}},
      {{true, missing},
       1,
       {"err card Korel40-0, bank " + WindowsPath(missing) +
        ": failed: Error file " + WindowsPath(missing) +
        "  :  No such file or directory"}},
      {{false, "ROM"}, 2, {}},
  };
  for (const auto& c : cases) {
    const ProbeRun run =
        RunExe(c.settings, {}, {{"WINEDEBUG", "-all,+eventlog"}});
    EXPECT_EQ(run.exitStatus, c.status) << run.Report();
    EXPECT_EQ(EventsSeen(run.err), c.events) << run.err;
  }
}

TEST_F(KestrunExeTest, WithoutTheDriverKeyNothingIsShownAndTheCardUntouched) {
  const Settings settings{false, "ROM"};
  const ProbeRun run = RunExe(settings);
  EXPECT_EQ(run.exitStatus, 2) << run.Report();
  EXPECT_THAT(run.lines, ElementsAre("no window", "exit 2")) << run.Report();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Trace(devices_), Json::array());
  EXPECT_EQ(RunLinux(settings).exitStatus, 2);
}

// A failure during the download: each message box appears over the dialog
// with the loader's message and the program's name as caption, the probe
// answers it, kestrun.exe ends with 1, and the card is free again with its
// driver mode back at 1, as the Linux kestrun leaves it.
TEST_F(KestrunExeTest, AFailureIsShownInAMessageBoxAndTheCardReleased) {
  struct Case {
    const char* name;
    std::vector<std::string> fault;  // kestrun-card fault NAME set ...
    Settings settings;
    std::vector<std::string> messages;
  };
  const std::string bank = Synth("bank.bnk");
  const Case cases[] = {
      {"every card memory write fails",
       {"call", "WriteCardMemory"},
       {true, bank},
       {"Ioctl failed with code 31\n",
        "Error in loading bloc in card at address 3c0000"}},
      {"the memory map address cannot be read",
       {"memmap"},
       {true, bank},
       {"Error in API GetMemMapAddress"}},
      {"the UART command cannot be sent",
       {"call", "WritePortByte", "--from", "2", "--once"},
       {true, "ROM"},
       {"Ioctl failed with code 31\n", "Unable to switch in UART mode"}},
      {"the bank's key is missing",
       {},
       {true, ""},
       {"Error in reading Registry\nCan't open "
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex key"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card({"init", kCard, "--force"});
    if (!c.fault.empty()) {
      std::vector<std::string> args = {"fault", kCard, "set"};
      args.insert(args.end(), c.fault.begin(), c.fault.end());
      Card(args);
    }
    CopyCardForLinux();

    const ProbeRun run = RunExe(c.settings);
    EXPECT_EQ(run.exitStatus, 1) << run.Report();
    EXPECT_THAT(run.MessageTexts(), ElementsAreArray(c.messages))
        << run.Report();
    EXPECT_THAT(run.MessageCaptions(),
                ElementsAreArray(
                    std::vector<std::string>(c.messages.size(), "kestrun")));
    EXPECT_EQ(run.Lines("answered").size(), c.messages.size());
    EXPECT_THAT(run.Lines("dialog"),
                ElementsAre("dialog \"Kestrun\"", "dialog closed"))
        << run.Report();
    EXPECT_THAT(run.Lines("exit"), ElementsAre("exit 1")) << run.Report();

    ProcessResult onLinux = RunLinux(c.settings);
    EXPECT_EQ(onLinux.exitStatus, 1) << onLinux.err;
    // The notes that name the cause go to standard error as on Linux.
    EXPECT_EQ(NoteLines(run.err), NoteLines(onLinux.err)) << run.Report();
    ExpectSameCards();
    const Json trace = Trace(devices_);
    if (!trace.empty()) {
      EXPECT_EQ(trace.back()["call"], "SetDriverMode");
      EXPECT_EQ(trace.back()["mode"], 1);
      EXPECT_EQ(trace.back()["ok"], true);
    }
    EXPECT_EQ(Show(devices_)["driverMode"], 1);

    // Released: the card takes a change, and kestrun.exe opens it again
    // and resets it.
    Card({"fault", kCard, "clear"});
    const ProbeRun second = RunExe({true, "ROM"});
    EXPECT_EQ(second.exitStatus, 0) << second.Report();
    EXPECT_THAT(second.Lines("message"), IsEmpty()) << second.Report();
  }
}

// Cancelling the dialog: during the upload the download ends as a failure
// before the next piece, with the card released and its tables as they
// were; during the table writes it waits for them. Either way the card
// passes verify.
TEST_F(KestrunExeTest, EscapeDuringTheUploadEndsTheDownloadCardAsItWas) {
  // Nine blocks, most of them sample blocks of 64 pieces.
  const std::string bank = Synth("big.bnk", {"--samples", "3M"});
  const Json before = Show(devices_);
  const ProbeRun run =
      RunExe({true, bank}, {"--cancel", "escape", "position=1"});
  EXPECT_EQ(run.exitStatus, 1) << run.Report();
  EXPECT_THAT(run.Lines("cancel"), ElementsAre("cancel escape"))
      << run.Report();
  EXPECT_THAT(run.Lines("message"), IsEmpty()) << run.Report();
  EXPECT_THAT(run.Lines("dialog"),
              ElementsAre("dialog \"Kestrun\"", "dialog closed"))
      << run.Report();
  EXPECT_THAT(NoteLines(run.err),
              ElementsAre("kestrun: note: cancelled; the bank was not loaded, "
                          "and the card is as it was"))
      << run.Report();
  // It went no further than a block or two past the cancel.
  ASSERT_FALSE(run.ProgressSeen().empty()) << run.Report();
  const Progress last = run.ProgressSeen().back();
  EXPECT_LT(last.position, last.high) << run.Report();

  const Json after = Show(devices_);
  EXPECT_EQ(after["table"], before["table"]);
  EXPECT_EQ(after["banks"], before["banks"]);
  EXPECT_EQ(after["driverMode"], 1);
  ProcessResult verify = RunProcess(
      {KESTRUN_CARD_BIN, "verify", kCard, "--devices", devices_}, {});
  EXPECT_EQ(verify.exitStatus, 0) << verify.out << verify.err;
  // Released: the same bank loads in full afterwards.
  const ProbeRun second = RunExe({true, bank});
  EXPECT_EQ(second.exitStatus, 0) << second.Report();
}

TEST_F(KestrunExeTest, CloseDuringTheTableWritesWaitsForThem) {
  // A bank whose MIDI mapping table comes out two words short: the commit
  // warns "Midi mapping size not fit" inside the table writes, before the
  // first, and the dialog is closed while that box holds them. The tables
  // are then written to the end, and only then does the download stop.
  fixtures::BankChunks chunks;
  chunks.imap = fixtures::ImapBody({{5, 0, 0, 0x10}, {200, 0, 0, 0x20}}, {});
  const fixtures::BuiltBank built = fixtures::BuildBank(chunks);
  const std::string bank = folder_ + "/short-midi.bnk";
  std::ofstream(bank, std::ios::binary)
      .write(reinterpret_cast<const char*>(built.builder.bytes().data()),
             static_cast<std::streamsize>(built.builder.bytes().size()));
  const Json before = Show(devices_);
  const ProbeRun run =
      RunExe({true, bank}, {"--cancel", "close", "message=1"});
  EXPECT_EQ(run.exitStatus, 1) << run.Report();
  EXPECT_THAT(run.Lines("cancel"), ElementsAre("cancel close"))
      << run.Report();
  EXPECT_THAT(run.MessageTexts(), ElementsAre("Midi mapping size not fit"))
      << run.Report();
  EXPECT_THAT(NoteLines(run.err),
              ElementsAre("kestrun: note: cancelled during the table writes, "
                          "which were finished first; the bank is on the "
                          "card"))
      << run.Report();
  EXPECT_THAT(run.Lines("dialog"),
              ElementsAre("dialog \"Kestrun\"", "dialog closed"))
      << run.Report();

  // The bank is registered with its MIDI mapping table, the card released.
  // (verify reports this bank's short table whatever the cancel: the next
  // case checks verify.)
  const Json after = Show(devices_);
  EXPECT_NE(after["banks"], before["banks"]);
  EXPECT_EQ(after["table"][3]["type"], 0x0004);
  EXPECT_EQ(after["driverMode"], 1);
}

TEST_F(KestrunExeTest, CloseAtAFailedTableWriteLeavesACardThatVerifies) {
  // The commit's last table write (the bank's slot record) fails once; the
  // dialog is closed at its message box. The tables are written back, as
  // without the cancel, and the card passes verify.
  const std::string bank = Synth("bank.bnk");
  Card({"trace", kCard, "--clear"});
  ASSERT_EQ(RunExe({true, bank}).exitStatus, 0);
  int writes = 0;
  for (const Json& call : Trace(devices_)) {
    if (call["call"] == "WriteCardMemory") ++writes;
  }
  Card({"init", kCard, "--force"});
  const Json before = Show(devices_);
  Card({"fault", kCard, "set", "call", "WriteCardMemory", "--from",
        std::to_string(writes), "--once"});
  const ProbeRun run =
      RunExe({true, bank}, {"--cancel", "close", "message=1"});
  EXPECT_EQ(run.exitStatus, 1) << run.Report();
  EXPECT_THAT(run.Lines("cancel"), ElementsAre("cancel close"))
      << run.Report();
  ASSERT_EQ(run.MessageTexts().size(), 2u) << run.Report();
  EXPECT_EQ(run.MessageTexts()[0], "Ioctl failed with code 31\n");
  EXPECT_NE(run.MessageTexts()[1].find("sound bank def"), std::string::npos)
      << run.Report();

  const Json after = Show(devices_);
  EXPECT_EQ(after["table"], before["table"]);
  EXPECT_EQ(after["banks"], before["banks"]);
  EXPECT_EQ(after["driverMode"], 1);
  Card({"fault", kCard, "clear"});
  ProcessResult verify = RunProcess(
      {KESTRUN_CARD_BIN, "verify", kCard, "--devices", devices_}, {});
  EXPECT_EQ(verify.exitStatus, 0) << verify.out << verify.err;
}

}  // namespace
}  // namespace kestrun
