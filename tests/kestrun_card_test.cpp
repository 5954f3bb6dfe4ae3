// kestrun-card, run as its users run it: the built executable against card
// images in a folder of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/card_image.h"
#include "platform/control_codes.h"
#include "platform/device.h"
#include "tests/card_tool_fixture.h"
#include "tests/e2e_process.h"

namespace kestrun {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;

// Reads in binary mode, so the bytes come back untouched, carriage returns included. A file that
// can't be opened gives an empty string and no test failure, so a caller comparing two reads must
// know that the first one found a file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The factory card's layout as `show --json` prints it.
Json FactoryJson(std::uint32_t memorySize) {
  // The eight slots are built as an explicit array of zeroed objects. The index in the array is
  // the slot number, which is how a later test reaches slot 2 as banks[2].
  Json banks = Json::array();
  for (int slot = 0; slot < 8; ++slot)
    banks.push_back({{"prioFirst", 0}, {"prioSecond", 0}, {"priority", 0}});
  // memorySize goes in three times: as the field itself, as the address of the type 0 entry and as
  // the address of the end marker, type 65535. The rest is fixed: the type 3 entry starts at
  // 0x200000 and is 0xE8 words long, so the type 1 entry starts at 0x2000E8 whatever the size.
  return Json{{"memorySize", memorySize},
              {"memMapAdd", 0x200000},
              {"driverMode", 1},
              {"table",
               {{{"type", 0}, {"address", memorySize}},
                {{"type", 2}, {"address", 0}},
                {{"type", 3}, {"address", 0x200000}},
                {{"type", 1}, {"address", 0x2000E8}},
                {{"type", 65535}, {"address", memorySize}}}},
              {"banks", banks},
              {"mpu",
               {{"uart", false},
                {"programs", std::vector<int>(16, 0)},
                {"waiting", Json::array()}}}};
}

// The scratch folder and the cards' folder are the shared fixture's
// (tests/card_tool_fixture.h).
class KestrunCardTest : public CardToolTest {
 protected:
  // kestrun-card with `args` and --devices pointing at this test's folder.
  ProcessResult Run(std::vector<std::string> args,
                    std::map<std::string, std::string> environment = {}) {
    // The program goes in front and --devices at the end, so a test lists just the subcommand and
    // its own options. A test about where the folder comes from, or one that expects no folder at
    // all, has to call RunProcess directly.
    args.insert(args.begin(), KESTRUN_CARD_BIN);
    args.push_back("--devices");
    args.push_back(devices_);
    return RunProcess(args, environment);
  }
  // As Run, and the test fails unless it succeeds; standard output.
  std::string Ok(const std::vector<std::string>& args) {
    // EXPECT is used because an ASSERT can't return from a function that yields a value. After a
    // failure the test therefore goes on with whatever was printed, and a Json::parse of empty
    // output then throws, which ends the test.
    ProcessResult result = Run(args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out;
  }
  // Goes through Ok, so a refused show is reported with its error text before the parse gets a
  // chance to throw.
  Json ShowJson(const std::string& name) {
    return Json::parse(Ok({"show", name, "--json"}));
  }
  // Writes in binary mode and replaces a file of the same name. The temporary stream is closed at
  // the end of its statement, so the text is on disk before the path is handed to a child process.
  std::string WriteText(const std::string& file, const std::string& text) {
    std::string path = folder_.File(file);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Opens the card through the device layer, as the loader does.
  HANDLE OpenDevice(const std::string& name) {
    ::setenv("KESTRUN_DEVICES", devices_.c_str(), 1);
    // The variable is set around this one call and removed straight after, so it doesn't stay in
    // the test's own environment. The later calls on the handle work without it. The caller checks
    // for INVALID_HANDLE_VALUE and closes the handle, since an open card refuses the tool's
    // changes.
    HANDLE handle = SystemDevices().CreateFileA(("\\\\.\\" + name).c_str(),
                                                GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_WRITE, OPEN_EXISTING,
                                                0);
    ::unsetenv("KESTRUN_DEVICES");
    return handle;
  }
  // Sends one control code with the packed bytes of `in` as its input. Results come back in two
  // ways: through `out`, as for ReadPortByte, or through an address packed into the input, as for
  // GetMemMapAddress. On false, the reason is read from GetLastError before another device call is
  // made.
  bool Call(HANDLE handle, DWORD code, const std::vector<unsigned char>& in,
            void* out = nullptr, DWORD outSize = 0) {
    return SystemDevices().DeviceIoControl(handle, code, in.data(),
                                           static_cast<DWORD>(in.size()), out,
                                           outSize, nullptr);
  }
};

// Packs the low byte first, independent of the host's own order: 0x0100 becomes 00 01 00 00.
std::vector<unsigned char> U32(std::uint32_t value) {
  std::vector<unsigned char> bytes;
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  return bytes;
}
// Appends the pointer's own bytes, low byte first, after the fields already packed. On a 64-bit
// build that is 8 bytes, which is why the trace shows an input size of 8 for GetMemMapAddress. The
// buffer pointed to must stay alive until the call returns.
std::vector<unsigned char> WithAddress(std::vector<unsigned char> bytes,
                                       const void* address) {
  auto value = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t i = 0; i < sizeof value; ++i)
    bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  return bytes;
}
// Builds the input of a card memory read or write: page, offset, count, then the buffer's address.
// That makes 3 * 4 + 8 = 20 bytes on a 64-bit build, the size the trace test expects. The count is
// in 16-bit words, so 4096 needs a vector of 4096 uint16_t.
std::vector<unsigned char> Memory(std::uint32_t page, std::uint32_t offset,
                                  std::uint32_t count, const void* buffer) {
  std::vector<unsigned char> bytes = U32(page);
  for (std::uint32_t v : {offset, count}) {
    // Kept in a named variable because begin and end must come from the same vector; two calls of
    // U32 would give iterators into two different ones.
    auto more = U32(v);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  return WithAddress(bytes, buffer);
}

// Checks the same new card twice: the readable listing by fragments, so that unrelated wording may
// change, and the JSON as a whole.
TEST_F(KestrunCardTest, InitMakesTheFactoryCardThatShowPrints) {
  ProcessResult init = Run({"init", "demo"});
  ASSERT_EQ(init.exitStatus, 0) << init.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(ImagePath("demo")));
  std::string text = Ok({"show", "demo"});
  // The last column of a table row is the entry's length, the next address less its own: 0x400000
  // - 0x2000E8 = 0x1FFF18 for the Free row. The newline ending each row's text also pins that the
  // MemorySize and EndOfTable rows carry no length.
  const char* lines[] = {
      "MemorySize      0x400000 words",
      "MemMapAdd       0x200000",
      "Driver mode     1",
      "0      0x0000  MemorySize                        0x400000\n",
      "1      0x0002  ROM sound set                     0x000000    0x200000\n",
      "2      0x0003  ControlArea                       0x200000    0x0000E8\n",
      "3      0x0001  Free                              0x2000E8    0x1FFF18\n",
      "4      0xFFFF  EndOfTable                        0x400000\n",
      "outside UART mode",
  };
  for (const char* line : lines)
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  EXPECT_EQ(ShowJson("demo"), FactoryJson(0x400000));
}

// Covers both notations and the edges. 2097386 is 0x2000EA, two words past the end of the factory
// control area, and is accepted.
TEST_F(KestrunCardTest, InitTakesTheMemorySize) {
  Ok({"init", "small", "--memory", "0x300000"});
  EXPECT_EQ(ShowJson("small"), FactoryJson(0x300000));
  Ok({"init", "decimal", "--memory", "2097386"});
  EXPECT_EQ(ShowJson("decimal")["memorySize"], 2097386);
  // 0x2000E8 ends exactly where the control area does and leaves no room after it; 0x40000001 is
  // one above 0x40000000. The others are bad as text: trailing letters, a minus sign, and a prefix
  // without digits. All must fail as usage errors, status 2, before an image is created.
  for (const char* memory : {"0x2000E8", "0x40000001", "12abc", "-5", "0x"}) {
    SCOPED_TRACE(memory);
    ProcessResult result = Run({"init", "bad", "--memory", memory});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("--memory"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(ImagePath("bad")));
  }
}

TEST_F(KestrunCardTest, DevicesFolderComesFromTheOptionOrTheEnvironment) {
  // The test doesn't create this folder itself, so the first init has to succeed without it being
  // prepared. RunProcess is called directly because Run would add --devices and hide the
  // environment's part.
  std::string other = folder_.File("elsewhere");
  ProcessResult result = RunProcess({KESTRUN_CARD_BIN, "init", "envcard"},
                                    {{"KESTRUN_DEVICES", other}});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(std::filesystem::exists(other + "/envcard"));
  // --devices wins over the environment.
  result = Run({"init", "optcard"}, {{"KESTRUN_DEVICES", other}});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(std::filesystem::exists(ImagePath("optcard")));
  EXPECT_FALSE(std::filesystem::exists(other + "/optcard"));
}

// The fault and the different memory size are there to make damage visible: a card rewritten by
// the refused init would differ from the saved bytes in both.
TEST_F(KestrunCardTest, InitRefusesAnExistingCardWithoutForce) {
  Ok({"init", "demo"});
  Ok({"fault", "demo", "set", "memmap"});
  const std::string before = ReadFile(ImagePath("demo"));
  ProcessResult again = Run({"init", "demo", "--memory", "0x300000"});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two whole card images, each
  // holding 0x400000 words.
  EXPECT_TRUE(ReadFile(ImagePath("demo")) == before);
  Ok({"init", "demo", "--memory", "0x300000", "--force"});
  EXPECT_EQ(ShowJson("demo"), FactoryJson(0x300000));
  // A forced init starts the card over, faults included. This differs from power-cycle, which
  // keeps them.
  EXPECT_EQ(Ok({"fault", "demo", "list"}), "no faults\n");
}

// Feeds init a layout that departs from the factory's in every top-level field, then expects show
// to print the same JSON. A field lost or altered on the way into the image or back out breaks the
// equality.
TEST_F(KestrunCardTest, ShowJsonGoesBackThroughInitTable) {
  Json layout = FactoryJson(0x300000);
  layout["memMapAdd"] = 0x100000;
  layout["driverMode"] = 0;
  // Slot and piece are packed in the type: 0x3211 is shown as slot 2, piece 3, and 0x0210 as the
  // parameter page of slot 2. The parameter page's length follows from its neighbour, 0x110000 -
  // 0x1000E8 = 0xFF18.
  layout["table"] = {{{"type", 0}, {"address", 0x300000}},
                     {{"type", 2}, {"address", 0}},
                     {{"type", 3}, {"address", 0x100000}},
                     {{"type", 0x0210}, {"address", 0x1000E8}},
                     {{"type", 0x3211}, {"address", 0x110000}},
                     {{"type", 1}, {"address", 0x120000}},
                     {{"type", 65535}, {"address", 0x300000}}};
  layout["banks"][2] = {
      {"prioFirst", 0x12345678}, {"prioSecond", 7}, {"priority", 3}};
  // The programs run up to 127, the highest value accepted. The waiting bytes 254 and 1 must keep
  // their order, and the listing shows them in hex as FE 01.
  layout["mpu"] = {{"uart", true},
                   {"programs",
                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 127}},
                   {"waiting", {254, 1}}};
  std::string table = WriteText("layout.json", layout.dump());
  Ok({"init", "custom", "--table", table});
  EXPECT_EQ(ShowJson("custom"), layout);
  std::string text = Ok({"show", "custom"});
  for (const char* part :
       {"parameter page, slot 2", "sample piece, slot 2, piece 3",
        "occupied  0x12345678  0x00000007  3", "UART", "FE 01",
        "0x1000E8    0x00FF18"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
  // Fields left out take the factory's values.
  Json bare = {{"memorySize", 0x1000},
               {"memMapAdd", 0x800},
               {"table",
                {{{"type", 0}, {"address", 0x1000}},
                 {{"type", 65535}, {"address", 0x1000}}}}};
  // This card has 0x1000 words, far too few for the factory table, yet init takes it because the
  // table is given. Its control area ends at 0x800 + 0xE8 = 0x8E8, inside the memory.
  Ok({"init", "bare", "--table", WriteText("bare.json", bare.dump())});
  Json shown = ShowJson("bare");
  EXPECT_EQ(shown["driverMode"], 1);
  // FactoryJson serves here for its banks and mpu parts, which don't depend on the memory size
  // passed in.
  EXPECT_EQ(shown["banks"], FactoryJson(0x1000)["banks"]);
  EXPECT_EQ(shown["mpu"], FactoryJson(0x1000)["mpu"]);
}

// One broken layout and what the error has to mention. The JSON is a std::string because most
// cases are put together from shared pieces; the name labels the case when it fails.
struct TableErrorCase {
  const char* name;
  std::string json;
  const char* field;  // named in the message
};

// Each case starts from a small layout of 4096 words and spoils it in one place, so the refusal
// can be traced to that place.
TEST_F(KestrunCardTest, InitTableErrorsNameTheFieldAndWriteNothing) {
  const std::string entry0 = R"({"type":0,"address":4096})";
  const std::string end = R"({"type":65535,"address":4096})";
  // Wraps the entries in an otherwise complete layout. `more` lands right after the closing
  // bracket of the table, so it has to bring its own leading comma.
  auto table = [](const std::string& entries, const std::string& more = "") {
    return R"({"memorySize":4096,"memMapAdd":2048,"table":[)" + entries + "]" +
           more + "}";
  };
  // Holds 64 entries, each with a trailing comma; the end marker added in the case below makes the
  // 65th.
  std::string sixtyFive;
  for (int i = 0; i < 64; ++i) sixtyFive += R"({"type":1,"address":0},)";
  std::string sevenBanks = R"(,"banks":[)";
  // The comma goes before each bank but the first, so the list stays valid JSON and the count of
  // seven is its one defect.
  for (int i = 0; i < 7; ++i)
    sevenBanks += std::string(i ? "," : "") +
                  R"({"prioFirst":0,"prioSecond":0,"priority":0})";
  sevenBanks += "]";
  // Several values sit just past a limit: 65536 for a 16-bit type, 4294967296 for a 32-bit
  // address, 128 for a program, 256 for a byte. With memMapAdd at 4000 the control area would end
  // at 4000 + 232 = 4232, beyond the 4096 words. Indexes in the expected names count from 0, so
  // the entry after entry0 is table[1].
  const TableErrorCase cases[] = {
      {"no memory size", R"({"memMapAdd":2048,"table":[)" + end + "]}",
       "memorySize"},
      {"no table", R"({"memorySize":4096,"memMapAdd":2048})", "table"},
      {"entry without address", table(entry0 + R"(,{"type":1},)" + end),
       "table[1].address"},
      {"type out of range",
       table(entry0 + R"(,{"type":65536,"address":0},)" + end),
       "table[1].type"},
      {"negative address", table(entry0 + R"(,{"type":1,"address":-1},)" + end),
       "table[1].address"},
      {"address too big",
       table(entry0 + R"(,{"type":1,"address":4294967296},)" + end),
       "table[1].address"},
      {"fractional address",
       table(entry0 + R"(,{"type":1,"address":1.5},)" + end),
       "table[1].address"},
      {"address as text",
       table(entry0 + R"(,{"type":1,"address":"0x10"},)" + end),
       "table[1].address"},
      {"memory size too big",
       R"({"memorySize":1099511627776,"memMapAdd":0,"table":[)" + end + "]}",
       "memorySize"},
      {"no end marker", table(entry0 + R"(,{"type":1,"address":0})"), "table"},
      {"end marker in the middle", table(end + "," + entry0 + "," + end),
       "table[0].type"},
      {"65 entries", table(sixtyFive + end), "table"},
      {"control area beyond memory",
       R"({"memorySize":4096,"memMapAdd":4000,"table":[)" + end + "]}",
       "memMapAdd"},
      {"seven banks", table(entry0 + "," + end, sevenBanks), "banks"},
      {"bank without priority",
       table(entry0 + "," + end,
             R"(,"banks":[{"prioFirst":1,"prioSecond":0}])"),
       "banks"},
      {"program above 127",
       table(entry0 + "," + end,
             R"(,"mpu":{"programs":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,128]})"),
       "mpu.programs[15]"},
      {"fifteen programs",
       table(entry0 + "," + end,
             R"(,"mpu":{"programs":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})"),
       "mpu.programs"},
      {"UART as a number", table(entry0 + "," + end, R"(,"mpu":{"uart":1})"),
       "mpu.uart"},
      {"waiting byte too big",
       table(entry0 + "," + end, R"(,"mpu":{"waiting":[256]})"),
       "mpu.waiting[0]"},
      {"table not an array",
       R"({"memorySize":4096,"memMapAdd":2048,"table":{}})", "table"},
      {"not an object", "[1,2]", "top level"},
      {"not JSON", "{\"memorySize\": 4096,", "line 1"},
  };
  for (const TableErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file name is overwritten for each case. No case may leave a card behind, or the
    // next one would find it already there.
    std::string file = WriteText("table.json", c.json);
    ProcessResult result = Run({"init", "card", "--table", file});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find(std::string(c.field)), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(file), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(ImagePath("card")));
  }
  // A table file that can't be read counts as a usage error too, and again no image appears.
  ProcessResult missing =
      Run({"init", "card", "--table", folder_.File("none.json")});
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_FALSE(std::filesystem::exists(ImagePath("card")));
}

// The words read here are the factory table in its stored form: three words an entry, the type and
// then the address with its low word first. Entry 0 is 0000 0000 0040, type 0 at 0x400000.
TEST_F(KestrunCardTest, DumpPrintsWords) {
  Ok({"init", "demo"});
  EXPECT_EQ(Ok({"dump", "demo", "0x200000", "10"}),
            "0x200000: 0000 0000 0040 0002 0000 0000 0003 0000\n"
            "0x200008: 0020 0001\n");
  // 2097162 is 0x20000A, the middle of entry 3: its address 00E8 0020 for 0x2000E8, then the end
  // marker FFFF 0000 0040, then an unused zero word.
  EXPECT_EQ(Json::parse(Ok({"dump", "demo", "2097162", "6", "--json"})),
            Json({0x00E8, 0x0020, 0xFFFF, 0x0000, 0x0040, 0}));
  // 0x3FFFFF is the last word of the card, and a count of zero is a valid request for nothing.
  EXPECT_EQ(Ok({"dump", "demo", "0x3FFFFF", "1", "--json"}), "[0]\n");
  EXPECT_EQ(Ok({"dump", "demo", "0", "0", "--json"}), "[]\n");
  // The first list spells out its type because the compiler can't deduce one from nested braces
  // alone. The ranges cross the end by one word or start at it; the last count, 0x100000000, no
  // longer fits in 32 bits.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"dump", "demo", "0x3FFFFF", "2"},
        {"dump", "demo", "0x400000", "1"},
        {"dump", "demo", "zero", "1"},
        {"dump", "demo", "0", "0x100000000"}}) {
    EXPECT_EQ(Run(args).exitStatus, 2) << args[2] << " " << args[3];
  }
}

// Makes eight calls through the device layer, closes the card, and expects eight trace records in
// the same order. Failed and unknown calls are recorded as well; opening and closing the card are
// not.
TEST_F(KestrunCardTest, TracePrintsTheDriverCallsOldestFirst) {
  Ok({"init", "demo"});
  HANDLE handle = OpenDevice("demo");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::uint8_t status = 0;
  std::vector<std::uint16_t> words(4096, 0x1234);
  std::uint32_t memMap = 0;
  // The input of a port write is the port number in four bytes and the value in one, hence the
  // inputSize of 5 expected below.
  auto writePort = U32(1);
  writePort.push_back(0xFF);
  ASSERT_TRUE(Call(handle, kIoctlSetDriverMode, U32(0)));
  ASSERT_TRUE(Call(handle, kIoctlReadPortByte, U32(1), &status, 1));
  ASSERT_TRUE(Call(handle, kIoctlWritePortByte, writePort));
  ASSERT_TRUE(
      Call(handle, kIoctlWriteCardMemory, Memory(35, 0, 4096, words.data())));
  // Offset 0xF800 plus 4096 is 0x10800, past what a 16-bit offset can reach, so the call must fail
  // with error 87 and still be traced with its arguments.
  ASSERT_FALSE(Call(handle, kIoctlReadCardMemory,
                    Memory(35, 0xF800, 4096, words.data())));
  ASSERT_TRUE(Call(handle, kIoctlGetMemMapAddress, WithAddress({}, &memMap)));
  ASSERT_TRUE(Call(handle, kIoctlSetDriverMode, U32(0x0100)));
  // 0x9C40A474 is 2621482100 in decimal, a code the card doesn't know. It fails with error 1, and
  // its record carries no decoded arguments.
  ASSERT_FALSE(Call(handle, 0x9C40A474u, U32(0)));
  ASSERT_TRUE(SystemDevices().CloseHandle(handle));

  Json trace = Json::parse(Ok({"trace", "demo", "--json"}));
  const Json expected = Json::parse(R"([
    {"call":"SetDriverMode","code":2621482084,"mode":0,"ok":true,"error":0,"inputSize":4},
    {"call":"ReadPortByte","code":2621465600,"port":1,"value":191,"ok":true,"error":0,"inputSize":4},
    {"call":"WritePortByte","code":2621482048,"port":1,"value":255,"ok":true,"error":0,"inputSize":5},
    {"call":"WriteCardMemory","code":2621482080,"page":35,"offset":0,"count":4096,"ok":true,"error":0,"inputSize":20},
    {"call":"ReadCardMemory","code":2621482076,"page":35,"offset":63488,"count":4096,"ok":false,"error":87,"inputSize":20},
    {"call":"GetMemMapAddress","code":2621482096,"value":2097152,"ok":true,"error":0,"inputSize":8},
    {"call":"SetDriverMode","code":2621482084,"mode":256,"ok":true,"error":0,"inputSize":4},
    {"call":"Unknown","code":2621482100,"ok":false,"error":1,"inputSize":4}
  ])");
  // A wrong count stops the test here, so that a single missing record isn't reported as a
  // mismatch in each one after it.
  ASSERT_EQ(trace.size(), expected.size()) << trace.dump();
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(trace[i], expected[i]) << i;
  // Keys come in the documented order.
  EXPECT_EQ(
      Ok({"trace", "demo", "--json", "--last", "1"}),
      "[\n  {\"call\":\"Unknown\",\"code\":2621482100,\"ok\":false,\"error\":1,"
      "\"inputSize\":4}\n]\n");

  std::string text = Ok({"trace", "demo"});
  EXPECT_NE(
      text.find("WriteCardMemory   page 0x0023, offset 0x0000, count 4096"
                "    20-byte input  ok"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("failed, error 87"), std::string::npos) << text;
  EXPECT_EQ(Json::parse(Ok({"trace", "demo", "--json", "--last", "3"})).size(),
            3u);
  // Works because the handle was closed above; clearing the trace changes the card and is refused
  // while it is open.
  Ok({"trace", "demo", "--clear"});
  EXPECT_EQ(Json::parse(Ok({"trace", "demo", "--json"})), Json::array());
}

// SetDriverMode takes four bytes, and this one gets eight. The input starts with a 1, yet the
// record shows mode 0 with decoded false, so a mode of 0 in such a record says nothing about what
// was sent.
TEST_F(KestrunCardTest, TraceMarksACallWhoseInputHadTheWrongSize) {
  Ok({"init", "demo"});
  HANDLE handle = OpenDevice("demo");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::vector<unsigned char> eight = U32(1);
  eight.resize(8);
  ASSERT_FALSE(Call(handle, kIoctlSetDriverMode, eight));
  ASSERT_TRUE(SystemDevices().CloseHandle(handle));
  Json trace = Json::parse(Ok({"trace", "demo", "--json"}));
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0], Json::parse(R"({"call":"SetDriverMode","code":2621482084,
      "mode":0,"ok":false,"error":87,"inputSize":8,"decoded":false})"));
}

// Follows faults through their whole life: set by the tool, listed, met by driver calls, counted,
// then cleared one by one and all together.
TEST_F(KestrunCardTest, FaultsAreSetListedAndCleared) {
  Ok({"init", "demo"});
  // With --from 2 and --once the first write passes and the second fails with 1117. The last fault
  // below gives neither option nor an error and shows the defaults: from 1, not once, error 31.
  Ok({"fault", "demo", "set", "call", "WriteCardMemory", "--from", "2",
      "--once", "--error", "1117"});
  Ok({"fault", "demo", "set", "status", "7"});
  Ok({"fault", "demo", "set", "write-range", "0x230000", "0x100"});
  Ok({"fault", "demo", "set", "memmap", "--error", "5"});
  Ok({"fault", "demo", "set", "call", "0x9C40A464"});
  // Slots are handed out in the order the faults were set. Status bit 7 is listed as its mask, 1
  // << 7 = 128, and the code 0x9C40A464 is recognised as SetDriverMode.
  const Json expected = Json::parse(R"([
    {"slot":0,"kind":"call","call":"WriteCardMemory","code":2621482080,"from":2,
     "once":true,"error":1117,"callsSeen":0,"fired":false},
    {"slot":1,"kind":"status","statusBits":128},
    {"slot":2,"kind":"write-range","address":2293760,"count":256,"error":31},
    {"slot":3,"kind":"memmap","error":5},
    {"slot":4,"kind":"call","call":"SetDriverMode","code":2621482084,"from":1,
     "once":false,"error":31,"callsSeen":0,"fired":false}
  ])");
  EXPECT_EQ(Json::parse(Ok({"fault", "demo", "list", "--json"})), expected);
  EXPECT_NE(Ok({"fault", "demo", "list"}).find("slot 3: memmap"),
            std::string::npos);

  // The driver shows what the tool set.
  HANDLE handle = OpenDevice("demo");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::uint32_t memMap = 0;
  EXPECT_FALSE(Call(handle, kIoctlGetMemMapAddress, WithAddress({}, &memMap)));
  // Read at once after the failed call, since the next device call may replace the error.
  EXPECT_EQ(SystemDevices().GetLastError(), 5u);
  std::uint16_t word = 1;
  // Page 0, offset 0 lies outside the write-range fault at 0x230000, so the call fault in slot 0
  // is the one that decides these two writes.
  EXPECT_TRUE(Call(handle, kIoctlWriteCardMemory, Memory(0, 0, 1, &word)));
  EXPECT_FALSE(Call(handle, kIoctlWriteCardMemory, Memory(0, 0, 1, &word)));
  EXPECT_EQ(SystemDevices().GetLastError(), 1117u);
  ASSERT_TRUE(SystemDevices().CloseHandle(handle));
  // The counters are written by the driver and read by another process, which shows that the
  // fault's progress is kept in the card and not just in the open handle.
  Json after = Json::parse(Ok({"fault", "demo", "list", "--json"}));
  EXPECT_EQ(after[0]["callsSeen"], 2);
  EXPECT_EQ(after[0]["fired"], true);

  EXPECT_EQ(Ok({"fault", "demo", "clear", "1"}), "slot 1 cleared\n");
  Json fewer = Json::parse(Ok({"fault", "demo", "list", "--json"}));
  ASSERT_EQ(fewer.size(), 4u);
  // Clearing doesn't renumber: with slot 1 empty, the second fault listed is still slot 2. Scripts
  // may therefore hold on to a slot number.
  EXPECT_EQ(fewer[1]["slot"], 2);
  ProcessResult again = Run({"fault", "demo", "clear", "1"});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_NE(again.err.find("holds no fault"), std::string::npos);
  // Five were set and one is already cleared, so four remain to be counted.
  EXPECT_EQ(Ok({"fault", "demo", "clear"}), "4 faults cleared\n");
  EXPECT_EQ(Ok({"fault", "demo", "list"}), "no faults\n");
  EXPECT_EQ(Json::parse(Ok({"fault", "demo", "list", "--json"})),
            Json::array());
}

// Each command is wrong in itself, whatever the card holds, and so ends with status 2. Bit 5 isn't
// among the status bits a fault may hold, calls count from 1, error 0 would mean success, and
// slots run from 0 to 15, which makes 16 the first bad one.
TEST_F(KestrunCardTest, BadFaultArgumentsAreUsageErrors) {
  Ok({"init", "demo"});
  const std::vector<std::vector<std::string>> cases = {
      {"fault", "demo", "set", "status", "5"},
      {"fault", "demo", "set", "call", "WriteMemory"},
      {"fault", "demo", "set", "call", "WriteCardMemory", "--from", "0"},
      {"fault", "demo", "set", "call", "WriteCardMemory", "--error", "0"},
      {"fault", "demo", "set", "write-range", "0x100", "0"},
      {"fault", "demo", "set", "memmap", "--error", "x"},
      {"fault", "demo", "set"},
      {"fault", "demo", "clear", "16"},
      {"fault", "demo"},
  };
  for (const auto& args : cases) {
    ProcessResult result = Run(args);
    EXPECT_EQ(result.exitStatus, 2) << args.back() << ": " << result.err;
  }
  // A refused command must not have set a fault before it noticed the mistake.
  EXPECT_EQ(Ok({"fault", "demo", "list"}), "no faults\n");
}

// Setting the same kind again takes a new slot each time, so sixteen identical faults fill the
// card. The next one is well formed but finds no room, which gives status 1 and not the 2 of a
// usage error.
TEST_F(KestrunCardTest, SeventeenthFaultFindsNoSlot) {
  Ok({"init", "demo"});
  for (int i = 0; i < 16; ++i) Ok({"fault", "demo", "set", "memmap"});
  ProcessResult result = Run({"fault", "demo", "set", "memmap"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("16 faults"), std::string::npos) << result.err;
}

// Changes the port state, the driver mode and the card memory, then expects all three back at the
// factory's values. The memory size given at init, 0x300000, survives, as does the fault; the
// trace is emptied.
TEST_F(KestrunCardTest, PowerCycleRestoresTheFactoryStateKeepingFaults) {
  Ok({"init", "demo", "--memory", "0x300000"});
  Ok({"fault", "demo", "set", "status", "6"});
  HANDLE handle = OpenDevice("demo");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::vector<std::uint16_t> words(8, 0xBEEF);
  auto uart = U32(1);
  uart.push_back(0x3F);
  ASSERT_TRUE(Call(handle, kIoctlWritePortByte, uart));
  ASSERT_TRUE(Call(handle, kIoctlSetDriverMode, U32(0)));
  ASSERT_TRUE(
      Call(handle, kIoctlWriteCardMemory, Memory(0x20, 0, 8, words.data())));
  ASSERT_TRUE(SystemDevices().CloseHandle(handle));
  // Makes sure the calls above did change the card. Without it, the comparison after the power
  // cycle could pass on a card that was never touched.
  EXPECT_NE(ShowJson("demo"), FactoryJson(0x300000));

  Ok({"power-cycle", "demo"});
  EXPECT_EQ(ShowJson("demo"), FactoryJson(0x300000));
  EXPECT_EQ(Json::parse(Ok({"trace", "demo", "--json"})), Json::array());
  EXPECT_EQ(Json::parse(Ok({"fault", "demo", "list", "--json"})).size(), 1u);

  // A card too small for the factory layout stays as it is.
  Json small = {{"memorySize", 0x1000},
                {"memMapAdd", 0x800},
                {"table",
                 {{{"type", 0}, {"address", 0x1000}},
                  {{"type", 65535}, {"address", 0x1000}}}}};
  // 0x1000 words can't hold a layout whose control area ends at 0x2000E8. The refusal must come
  // before anything is written, hence the comparison of the whole image.
  Ok({"init", "small", "--table", WriteText("small.json", small.dump())});
  const std::string before = ReadFile(ImagePath("small"));
  ProcessResult result = Run({"power-cycle", "small"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find(ImagePath("small")), std::string::npos)
      << result.err;
  EXPECT_TRUE(ReadFile(ImagePath("small")) == before);
}

// An open handle in this process stands for a program using the card, while the tool runs as a
// separate process against the same image.
TEST_F(KestrunCardTest, ACardInUseCanBeViewedButNotChanged) {
  Ok({"init", "demo"});
  HANDLE handle = OpenDevice("demo");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Saved after the open, so that anything opening the card may write isn't mistaken for a change
  // by the tool.
  const std::string before = ReadFile(ImagePath("demo"));
  const std::vector<std::vector<std::string>> changes = {
      {"init", "demo", "--force"},  {"fault", "demo", "set", "memmap"},
      {"fault", "demo", "clear"},   {"power-cycle", "demo"},
      {"trace", "demo", "--clear"},
  };
  for (const auto& args : changes) {
    ProcessResult result = Run(args);
    EXPECT_EQ(result.exitStatus, 1) << args[0];
    EXPECT_NE(result.err.find("in use"), std::string::npos) << result.err;
  }
  EXPECT_TRUE(ReadFile(ImagePath("demo")) == before);
  const std::vector<std::vector<std::string>> views = {
      {"show", "demo"},
      {"show", "demo", "--json"},
      {"dump", "demo", "0", "4"},
      {"trace", "demo"},
      {"fault", "demo", "list"}};
  for (const auto& args : views) EXPECT_EQ(Run(args).exitStatus, 0) << args[0];
  ASSERT_TRUE(SystemDevices().CloseHandle(handle));
  // The same command that was refused above now succeeds, so it was the open handle that stood in
  // the way and closing it is enough.
  EXPECT_EQ(Run({"power-cycle", "demo"}).exitStatus, 0);
}

TEST_F(KestrunCardTest, BadImagesAreNamedAndLeftAlone) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  std::string wrongVersion = "KSTRCARD";
  // The version is four bytes, low byte first, and its zeros need the explicit length of 4:
  // without it the string would end after the first byte. The 5000 bytes that follow make the
  // image long enough to be refused for its version and not as truncated.
  wrongVersion += std::string("\x02\0\0\0", 4) + std::string(5000, '\0');
  const Case cases[] = {
      {"text", "Korel40-0\n", "not a Kestrun card image"},
      {"short", "KSTRCARD\x01", "truncated"},
      {"version", wrongVersion, "version 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(ImagePath(c.name), std::ios::binary) << c.bytes;
    // Reading and changing commands alike must fail with the path and the reason, and none of them
    // may repair or overwrite the file, as the comparison after the loop checks.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"show", c.name},
          {"dump", c.name, "0", "1"},
          {"trace", c.name},
          {"fault", c.name, "list"},
          {"fault", c.name, "set", "memmap"},
          {"power-cycle", c.name}}) {
      ProcessResult result = Run(args);
      EXPECT_EQ(result.exitStatus, 1) << args[0];
      EXPECT_NE(result.err.find(ImagePath(c.name)), std::string::npos)
          << result.err;
      EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    }
    EXPECT_EQ(ReadFile(ImagePath(c.name)), c.bytes);
  }
  ProcessResult missing = Run({"show", "nothing"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.err.find("no card nothing"), std::string::npos);
}

// Names are judged by their form before a card is looked for, hence status 2. Both kinds of slash
// are refused, and so is ../devices/x, although it leads back to a folder called devices.
TEST_F(KestrunCardTest, NamesOutsideTheFolderAreRefused) {
  for (const char* name : {"..", ".", "a/b", "a\\b", "../devices/x"}) {
    for (const char* command : {"init", "show", "power-cycle"}) {
      ProcessResult result = Run({command, name});
      EXPECT_EQ(result.exitStatus, 2) << command << " " << name;
      EXPECT_NE(result.err.find("not a card name"), std::string::npos)
          << result.err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.File("x")));
}

// use names the card as the Devices key's one value: the other values go,
// each in a note, every other byte stays, and kestrun then loads into it.
TEST_F(KestrunCardTest, UseNamesTheCardKestrunLoadsInto) {
  // An ASSERT inside a helper leaves just that helper, so the wrapper is needed to stop the test
  // when the setup fails.
  ASSERT_NO_FATAL_FAILURE(Init());
  ASSERT_EQ(CardTool("init", "other", {"--force"}).exitStatus, 0);
  const std::string devices =
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\"
      "Parameters\\Device0\\Devices]\r\n";
  // Builds the complete file around the one part that varies. Comparing the whole file with
  // config(...) then proves that the comment, the other key and the line endings were kept.
  auto config = [&](const std::string& values) {
    return "Windows Registry Editor Version 5.00\r\n\r\n" + devices + values +
           "; the cards\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n"
           "\"Sound\"=\"ROM\"\r\n";
  };
  const std::string path =
      WriteText("registry.reg", config("\"gone\"=\"\"\r\n\"card\"=\"\"\r\n"));
  // Held open by another program: it is there all the same.
  HANDLE held = OpenDevice("other");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ProcessResult used =
      RunProcess({KESTRUN_CARD_BIN, "use", "other"}, Environment());
  // Closed before the result is checked, so a failed ASSERT can't leave the card held, and before
  // kestrun runs, which has to open it.
  SystemDevices().CloseHandle(held);
  ASSERT_EQ(used.exitStatus, 0) << used.err;
  EXPECT_EQ(used.out, path + ": the card is now other\n");
  // One note for each name dropped, in the order they stood in the file.
  EXPECT_EQ(used.err,
            "kestrun-card: note: card gone is no longer named in the "
            "configuration: kestrun reads only the first\n"
            "kestrun-card: note: card card is no longer named in the "
            "configuration: kestrun reads only the first\n");
  EXPECT_EQ(ReadFile(path), config("\"other\"=\"\"\r\n"));
  ProcessResult loaded = Kestrun();
  EXPECT_EQ(loaded.exitStatus, 0) << loaded.err;
  // UART mode marks the card that was loaded. It must be on in the newly named card and still off
  // in the fixture's own, otherwise kestrun went to the wrong one.
  EXPECT_TRUE(ShowJson("other")["mpu"]["uart"]);
  EXPECT_FALSE(ShowJson(kCard)["mpu"]["uart"]);

  // Named as a device, and named again: the file holds the same.
  used = RunProcess({KESTRUN_CARD_BIN, "use", "\\\\.\\card"}, Environment());
  ASSERT_EQ(used.exitStatus, 0) << used.err;
  EXPECT_EQ(ReadFile(path), config("\"card\"=\"\"\r\n"));
  used = RunProcess({KESTRUN_CARD_BIN, "use", "card"}, Environment());
  EXPECT_EQ(used.exitStatus, 0) << used.err;
  EXPECT_EQ(used.err, "");
  EXPECT_EQ(ReadFile(path), config("\"card\"=\"\"\r\n"));
}

// Each refusal must leave the configuration exactly as it was and say that the card was not named.
// Status 1 means a valid name that doesn't open as a card, status 2 a name that can't be a card's.
TEST_F(KestrunCardTest, UseRefusesWhatDoesNotOpenAsACard) {
  ASSERT_NO_FATAL_FAILURE(Init());
  WriteText("devices/notes.txt", "not a card");
  UseBank("ROM");
  // Read after the fixture has set up its configuration; taken earlier, the comparison in the loop
  // would blame the tool for the test's own changes.
  const std::string before = ReadFile(folder_.File("registry.reg"));
  struct Case {
    const char* name;
    int status;
    const char* says;
  } cases[] = {
      {"missing", 1, "cannot open \\\\.\\missing: no card missing in "},
      {"notes.txt", 1, "is not a card image"},
      {"a/b", 2, "is not a card name"},
      {"..", 2, "is not a card name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult refused =
        RunProcess({KESTRUN_CARD_BIN, "use", c.name}, Environment());
    EXPECT_EQ(refused.exitStatus, c.status);
    EXPECT_THAT(refused.err, HasSubstr(c.says));
    EXPECT_THAT(refused.err, HasSubstr("not named"));
    EXPECT_EQ(ReadFile(folder_.File("registry.reg")), before);
  }
}

// Help must work with no devices folder given, and although no card demo exists: `fault demo set
// --help` is answered without opening a card.
TEST_F(KestrunCardTest, HelpEverywhereAndUsageErrors) {
  const std::vector<std::vector<std::string>> helps = {
      {},
      {"init"},
      {"show"},
      {"dump"},
      {"trace"},
      {"fault"},
      {"fault", "demo", "set"},
      {"fault", "demo", "set", "call"},
      {"fault", "demo", "set", "status"},
      {"fault", "demo", "set", "write-range"},
      {"fault", "demo", "set", "memmap"},
      {"fault", "demo", "list"},
      {"fault", "demo", "clear"},
      {"power-cycle"},
      {"use"},
  };
  for (std::vector<std::string> args : helps) {
    args.insert(args.begin(), KESTRUN_CARD_BIN);
    args.push_back("--help");
    ProcessResult result = RunProcess(args, {});
    EXPECT_EQ(result.exitStatus, 0) << args.size();
    EXPECT_NE(result.out.find("Usage"), std::string::npos) << result.out;
  }
  // The empty list stands for the bare command, and its written-out type lets the compiler deduce
  // the rest. The last case is refused because --memory and --table can't be combined.
  for (std::vector<std::string> args :
       {std::vector<std::string>{},
        {"frobnicate"},
        {"show"},
        {"init", "a", "--bogus"},
        {"init", "a", "--memory", "0x300000", "--table", "t.json"}}) {
    args.insert(args.begin(), KESTRUN_CARD_BIN);
    EXPECT_EQ(RunProcess(args, {}).exitStatus, 2) << args.size();
  }
}

}  // namespace
}  // namespace kestrun

namespace kestrun {
namespace {

// Both tools answer a command line they refuse with one line naming the
// tool, the word refused and where the help is, with status 2; --version
// answers with the project's version.
TEST(ToolCommandLineTest, RefusalsNameTheToolAndTheWordAndVersionsAnswer) {
  // Both streams are compared in full, so a refusal must leave standard output empty and --version
  // must leave standard error empty. The help named is the closest one: once `show` has been
  // recognised, the message points to 'kestrun-card show --help' and not to the tool's own.
  const struct {
    std::vector<std::string> argv;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{KESTRUN_CARD_BIN, "shwo", "X"},
       2,
       "",
       "kestrun-card: unknown command 'shwo'; see 'kestrun-card --help'\n"},
      {{KESTRUN_BANK_BIN, "load", "F"},
       2,
       "",
       "kestrun-bank: unknown command 'load'; see 'kestrun-bank --help'\n"},
      {{KESTRUN_CARD_BIN},
       2,
       "",
       "kestrun-card: a subcommand is required; see 'kestrun-card --help'\n"},
      {{KESTRUN_BANK_BIN},
       2,
       "",
       "kestrun-bank: a subcommand is required; see 'kestrun-bank --help'\n"},
      {{KESTRUN_CARD_BIN, "--bogus"},
       2,
       "",
       "kestrun-card: unknown option '--bogus'; see 'kestrun-card --help'\n"},
      {{KESTRUN_CARD_BIN, "show", "X", "--jsno"},
       2,
       "",
       "kestrun-card: unknown option '--jsno'; see 'kestrun-card show "
       "--help'\n"},
      {{KESTRUN_BANK_BIN, "info", "F", "G"},
       2,
       "",
       "kestrun-bank: unexpected argument 'G'; see 'kestrun-bank info "
       "--help'\n"},
      {{KESTRUN_CARD_BIN, "show"},
       2,
       "",
       "kestrun-card: NAME is required; see 'kestrun-card show --help'\n"},
      {{KESTRUN_CARD_BIN, "--version"},
       0,
       std::string("kestrun-card ") + KESTRUN_VERSION + "\n",
       ""},
      {{KESTRUN_BANK_BIN, "--version"},
       0,
       std::string("kestrun-bank ") + KESTRUN_VERSION + "\n",
       ""},
  };
  for (const auto& c : cases) {
    const ProcessResult run = RunProcess(c.argv, {});
    EXPECT_EQ(run.exitStatus, c.status) << c.argv.back();
    EXPECT_EQ(run.out, c.out) << c.argv.back();
    EXPECT_EQ(run.err, c.err) << c.argv.back();
  }
}

// The bash completion of both tools, as bash runs it on a TAB: commands
// and options from the tools' own help, card names from the devices folder.
TEST(ToolCompletionTest, CompletesCommandsOptionsAndCardNames) {
  // This test doesn't use the card fixture, so it makes its own folder with one card in it, the
  // name that `show Ko` has to complete.
  TempFolder folder;
  const std::string devices = folder.File("devices");
  std::filesystem::create_directory(devices);
  ASSERT_EQ(
      RunProcess({KESTRUN_CARD_BIN, "init", "Korel40-0", "--devices", devices},
                 {})
          .exitStatus,
      0);
  // A line must end in a partial word. Bash splits it into an array below, and a trailing space
  // would not add the empty word that a real TAB after a space produces.
  const struct {
    std::string line;  // the words, the last one being completed
    std::string completions;
  } cases[] = {
      {"kestrun-card sh", "show"},
      {"kestrun-card po", "power-cycle"},
      {"kestrun-card show Ko", "Korel40-0"},
      {"kestrun-card show Korel40-0 --j", "--json"},
      {"kestrun-card fault Korel40-0 cl", "clear"},
      {"kestrun-bank sy", "synth"},
      {"kestrun-bank info x --j", "--json"},
      {"kestrun-bank --v", "--version"},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    const std::string tool = line.substr(0, line.find(' '));
    // The table uses the short names for reading; the built program's path replaces them, so the
    // completion asks this build for its help and not an installed one.
    line.replace(0, tool.size(),
                 tool == "kestrun-card" ? KESTRUN_CARD_BIN : KESTRUN_BANK_BIN);
    // Does by hand what bash does on a TAB: loads the completion, fills COMP_WORDS and COMP_CWORD,
    // and calls the function with the command, the current word and the one before. For
    // `kestrun-card show Ko` there are three words, so COMP_CWORD is 2. The replies are printed on
    // one line, separated by spaces.
    const std::string script =
        std::string(". '") + KESTRUN_COMPLETION + "'\nCOMP_WORDS=(" + line +
        ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "_kestrun_tools \"${COMP_WORDS[0]}\" \"${COMP_WORDS[COMP_CWORD]}\" "
        "\"${COMP_WORDS[COMP_CWORD-1]}\"\necho \"${COMPREPLY[*]}\"\n";
    // The devices folder reaches the completion through the environment, since the command lines
    // being completed have no --devices option.
    const ProcessResult run =
        RunProcess({"/bin/bash", "-c", script}, {{"KESTRUN_DEVICES", devices}});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, c.completions + "\n") << c.line << ": " << run.err;
  }
}

}  // namespace
}  // namespace kestrun
