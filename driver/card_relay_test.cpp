#include "driver/card_relay.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "driver/korel40_protocol.h"
#include "emulator/card_files.h"
#include "emulator/card_layout.h"
#include "emulator/fake_host_memory.h"
#include "emulator/little_endian.h"
#include "platform/control_codes.h"
#include "platform/temp_folder.h"
#include "platform/win32_types.h"

namespace kestrun {
namespace {

constexpr std::uint32_t kCardWords = 0x1000;
constexpr std::uint32_t kMemMapAdd = 0x800;
// The process id a request carries unless the test names another.
constexpr std::uint32_t kCaller = 4242;

constexpr std::uint32_t kStatusInvalidDeviceRequest = 0xC0000010u;
constexpr std::uint32_t kStatusInvalidParameter = 0xC000000Du;

// What the kernel driver sends, written up front; what the server answers,
// collected.
class ScriptedStream final : public RelayStream {
 public:
  // Appends a header and then the input with nothing between, as ServeConnection reads them.
  // inputSize is taken from the vector, so a request made here is well formed as long as its sizes
  // are within KOREL40_MAX_BUFFER.
  void Call(std::uint32_t code, const std::vector<unsigned char>& input,
            std::uint32_t outputSize, std::uint32_t caller = kCaller) {
    Korel40Request request{KOREL40_REQUEST_MAGIC, caller, code,
                           static_cast<std::uint32_t>(input.size()),
                           outputSize};
    Send(&request, sizeof request);
    Send(input.data(), input.size());
  }
  // Appends raw bytes, so a test can also send a header that does not match what follows it.
  void Send(const void* bytes, std::size_t size) {
    const auto* first = static_cast<const unsigned char*>(bytes);
    sent.insert(sent.end(), first, first + size);
  }

  bool Read(void* bytes, std::size_t size) override {
    // A short remainder fails and consumes nothing; this is how the server meets the end of the
    // connection. readAt never passes sent.size(), so the subtraction cannot wrap.
    if (size > sent.size() - readAt) return false;
    std::memcpy(bytes, sent.data() + readAt, size);
    readAt += size;
    return true;
  }
  // Never fails, so a kBroken in these tests comes from a request and not from a reply that could
  // not be written.
  bool Write(const void* bytes, std::size_t size) override {
    const auto* first = static_cast<const unsigned char*>(bytes);
    answered.insert(answered.end(), first, first + size);
    return true;
  }

  // The next reply and its output, from the answered bytes.
  struct Answer {
    // No test expects this status, so a missing or cut-off reply fails the comparison instead of
    // passing for kStatusSuccess, which is 0.
    std::uint32_t status = 0xFFFFFFFFu;
    std::vector<unsigned char> output;
  };
  Answer Next() {
    Answer answer;
    Korel40Reply reply{};
    if (sizeof reply > answered.size() - takenAt) return answer;
    std::memcpy(&reply, answered.data() + takenAt, sizeof reply);
    takenAt += sizeof reply;
    EXPECT_EQ(reply.magic, KOREL40_REPLY_MAGIC);
    // The status is filled in only after this check, so a reply whose output is incomplete looks
    // the same as no reply.
    if (reply.outputSize > answered.size() - takenAt) return answer;
    answer.status = reply.status;
    answer.output.assign(answered.begin() + takenAt,
                         answered.begin() + takenAt + reply.outputSize);
    takenAt += reply.outputSize;
    return answer;
  }
  // Catches a reply too many, which checking the expected ones alone would miss.
  bool AllTaken() const { return takenAt == answered.size(); }

  std::vector<unsigned char> sent;
  std::size_t readAt = 0;
  std::vector<unsigned char> answered;
  std::size_t takenAt = 0;
};

// One fake memory per process id; records which processes were opened.
class FakeProcesses final : public ProcessMemorySource {
 public:
  std::unique_ptr<HostMemory> Open(std::uint32_t processId) override {
    // Recorded before the lookup, so attempts to open an unknown process are listed too.
    opened.push_back(processId);
    auto found = memories.find(processId);
    if (found == memories.end()) return nullptr;
    return std::make_unique<Borrowed>(found->second);
  }

  std::map<std::uint32_t, FakeHostMemory> memories;
  std::vector<std::uint32_t> opened;

 private:
  // The relay owns and destroys what Open returns. This wrapper takes that role, while the memory
  // itself stays in the map for the test to inspect afterwards. A std::map keeps its entries in
  // place when others are added, so the reference stays valid.
  class Borrowed final : public HostMemory {
   public:
    explicit Borrowed(HostMemory& memory) : memory_(memory) {}
    bool Read(std::uint64_t address, void* bytes, std::size_t size) override {
      return memory_.Read(address, bytes, size);
    }
    bool Write(std::uint64_t address, const void* bytes,
               std::size_t size) override {
      return memory_.Write(address, bytes, size);
    }

   private:
    HostMemory& memory_;
  };
};

std::vector<unsigned char> U32(std::uint32_t value) {
  std::vector<unsigned char> bytes(4);
  PutLe32(bytes.data(), value);
  return bytes;
}

// Splits a card address into page and offset at 16 bits: 0x0A04 gives page 0 and offset 0x0A04,
// and 0x12345 would give page 1 and offset 0x2345. The count is in 16-bit words, and the host
// address starts at byte 12.
std::vector<unsigned char> MemoryInput(std::uint32_t address,
                                       std::uint32_t count,
                                       std::uint64_t host) {
  std::vector<unsigned char> in(kMemoryInputSize);
  PutLe32(in.data(), address >> 16);
  PutLe32(in.data() + 4, address & 0xFFFF);
  PutLe32(in.data() + 8, count);
  PutLeN(in.data() + 12, kHostAddressSize, host);
  return in;
}

std::vector<unsigned char> HostInput(std::uint64_t host) {
  std::vector<unsigned char> in(kMemMapInputSize);
  PutLeN(in.data(), kHostAddressSize, host);
  return in;
}

class CardRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    path_ = folder_.File("Korel40-0");
    CardLayout layout;
    layout.memorySize = kCardWords;
    layout.memMapAdd = kMemMapAdd;
    layout.table = {{0, kCardWords},
                    {1, 0},
                    {3, kMemMapAdd},
                    {1, 0x8E8},
                    {0xFFFF, kCardWords}};
    CardFileError error;
    ASSERT_TRUE(CreateCard(path_, layout, false, &error)) << error.reason;
    // Only kCaller has memory at first; Open returns null for other ids until a test adds them.
    processes_.memories.emplace(kCaller, FakeHostMemory(0x1000));
  }

  FakeHostMemory& caller() { return processes_.memories.at(kCaller); }

  // The card as the next user finds it: free again once the relay is done.
  std::unique_ptr<CardImage> Reopen() {
    CardFileError error;
    auto card = CardImage::OpenExclusive(path_, &error);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. Callers therefore assert on the pointer before they use it.
    EXPECT_NE(card, nullptr) << error.reason;
    return card;
  }

  TempFolder folder_;
  std::string path_;
  FakeProcesses processes_;
};

// A connection serves the six calls as the card's driver answers them in
// the caller's process: outputs come back in the reply, host addresses are
// the caller's, the card records every call with its exact input, and the
// card is released when the connection ends.
TEST_F(CardRelayTest, ServesTheCallsOfOneHandleAndReleasesTheCard) {
  // Writes 0xBEE0 to 0xBEE7 at host offset 0x100, so each word still shows its index after the
  // trip through the card.
  for (std::uint32_t i = 0; i < 8; ++i)
    PutLe16(caller().bytes.data() + 0x100 + 2 * i,
            static_cast<std::uint16_t>(0xBEE0 + i));
  ScriptedStream stream;
  stream.Call(kIoctlReadPortByte, U32(1), 4);
  // The input is the port as four bytes and then the byte to write: 01 00 00 00 3F.
  std::vector<unsigned char> command = U32(1);
  command.push_back(0x3F);  // UART mode, answered with 0xFE
  stream.Call(kIoctlWritePortByte, command, 0);
  // Has to follow the command, since the byte it reads is the card's answer to it.
  stream.Call(kIoctlReadPortByte, U32(0), 1);
  stream.Call(kIoctlSetDriverMode, U32(7), 0);
  stream.Call(kIoctlGetMemMapAddress, HostInput(FakeHostMemory::kBase + 0x20),
              0);
  stream.Call(kIoctlWriteCardMemory,
              MemoryInput(0x0A00, 8, FakeHostMemory::kBase + 0x100), 0);
  // Starts four words into the block just written at 0x0A00, so the first word to come back is
  // 0xBEE4.
  stream.Call(kIoctlReadCardMemory,
              MemoryInput(0x0A04, 4, FakeHostMemory::kBase + 0x300), 0);
  // These last three calls fail in the driver, but their requests are well formed, so the
  // connection goes on and each gets its own reply.
  stream.Call(0x9C40A4FCu, U32(0), 0);                 // no such call
  stream.Call(kIoctlSetDriverMode, {1, 0, 0, 0, 0}, 0);  // one byte too many
  stream.Call(kIoctlReadPortByte, U32(1), 0);          // no output byte

  EXPECT_EQ(ServeConnection(path_, stream, processes_), RelayEnd::kClosed);

  EXPECT_EQ(stream.Next().status, kStatusSuccess);  // the open
  auto status = stream.Next();
  EXPECT_EQ(status.status, kStatusSuccess);
  // The call offered four output bytes, yet the reply carries one: the relay sends what the driver
  // reports as returned, not the whole buffer.
  EXPECT_EQ(status.output, std::vector<unsigned char>{0xBF});
  EXPECT_EQ(stream.Next().status, kStatusSuccess);
  auto data = stream.Next();
  EXPECT_EQ(data.status, kStatusSuccess);
  EXPECT_EQ(data.output, std::vector<unsigned char>{0xFE});
  // The mode, memory map, write and read calls, in that order. What they yield goes to the card or
  // to the caller's memory, so the replies carry no output.
  for (int i = 0; i < 4; ++i) {
    auto answer = stream.Next();
    EXPECT_EQ(answer.status, kStatusSuccess) << i;
    EXPECT_TRUE(answer.output.empty()) << i;
  }
  EXPECT_EQ(stream.Next().status, kStatusInvalidDeviceRequest);
  EXPECT_EQ(stream.Next().status, kStatusInvalidParameter);
  EXPECT_EQ(stream.Next().status, kStatusInvalidParameter);
  EXPECT_TRUE(stream.AllTaken());

  EXPECT_EQ(GetLe32(caller().bytes.data() + 0x20), kMemMapAdd);
  for (std::uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(GetLe16(caller().bytes.data() + 0x300 + 2 * i), 0xBEE4 + i);
  // Four words of two bytes from 0x300 end at 0x308; the word there must still be zero, which
  // shows the read stopped at its count.
  EXPECT_EQ(GetLe16(caller().bytes.data() + 0x308), 0);
  for (std::uint32_t opened : processes_.opened) EXPECT_EQ(opened, kCaller);

  std::unique_ptr<CardImage> card = Reopen();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->driverMode(), 7u);
  // The eighth word of the block, index 7, which was not part of the read back.
  EXPECT_EQ(card->Word(0x0A07), 0xBEE7);
  std::vector<CardTraceRecord> trace = card->trace();
  // One record for each of the ten calls, failed ones included; the open adds none. Index 5 is
  // therefore the sixth call, the memory write.
  ASSERT_EQ(trace.size(), 10u);
  EXPECT_EQ(trace[5].code, kIoctlWriteCardMemory);
  EXPECT_EQ(trace[5].inputSize, kMemoryInputSize);
  EXPECT_TRUE(trace[5].decoded);
  EXPECT_EQ(trace[5].arg1, 0x0A00u);
  EXPECT_EQ(trace[5].arg2, 8u);
  EXPECT_EQ(trace[7].code, 0x9C40A4FCu);
  EXPECT_EQ(trace[7].error, ERROR_INVALID_FUNCTION);
  EXPECT_EQ(trace[8].inputSize, 5u);
  // Five input bytes where the call takes four: the record keeps the size but no decoded
  // arguments.
  EXPECT_FALSE(trace[8].decoded);
}

// Each call reaches the memory of the process that made it: a handle used
// by two processes (inherited, duplicated) writes into each one's own
// memory, and a caller whose memory cannot be reached gets ERROR_NOACCESS.
TEST_F(CardRelayTest, HostAddressesAreThoseOfEachCallsOwnProcess) {
  constexpr std::uint32_t kOther = 77;
  constexpr std::uint32_t kGone = 78;
  processes_.memories.emplace(kOther, FakeHostMemory(0x100));
  // The same address goes out for all three processes, so only the id in the request decides whose
  // memory is written.
  const std::uint64_t where = FakeHostMemory::kBase + 0x40;
  ScriptedStream stream;
  stream.Call(kIoctlGetMemMapAddress, HostInput(where), 0, kCaller);
  stream.Call(kIoctlGetMemMapAddress, HostInput(where), 0, kOther);
  stream.Call(kIoctlGetMemMapAddress, HostInput(where), 0, kGone);
  // The process that cannot be reached still succeeds here, because this call needs none of its
  // memory.
  stream.Call(kIoctlSetDriverMode, U32(2), 0, kGone);

  EXPECT_EQ(ServeConnection(path_, stream, processes_), RelayEnd::kClosed);
  EXPECT_EQ(stream.Next().status, kStatusSuccess);  // the open
  EXPECT_EQ(stream.Next().status, kStatusSuccess);
  EXPECT_EQ(stream.Next().status, kStatusSuccess);
  EXPECT_EQ(stream.Next().status, 0xC0000005u);  // STATUS_ACCESS_VIOLATION
  EXPECT_EQ(stream.Next().status, kStatusSuccess);
  EXPECT_EQ(GetLe32(caller().bytes.data() + 0x40), kMemMapAdd);
  EXPECT_EQ(GetLe32(processes_.memories.at(kOther).bytes.data() + 0x40),
            kMemMapAdd);
  // A call without a host address does not open its caller.
  EXPECT_EQ(processes_.opened,
            (std::vector<std::uint32_t>{kCaller, kOther, kGone}));
}

// A caller's memory below 4 GB, where a 32-bit program's always is.
class LowProcesses final : public ProcessMemorySource {
 public:
  static constexpr std::uint64_t kBase = 0x00410000u;
  static constexpr std::uint32_t kProcess = 3232;

  std::unique_ptr<HostMemory> Open(std::uint32_t processId) override {
    if (processId != kProcess) return nullptr;
    return std::make_unique<Window>(bytes);
  }
  std::vector<unsigned char> bytes = std::vector<unsigned char>(0x400);

 private:
  class Window final : public HostMemory {
   public:
    explicit Window(std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    bool Read(std::uint64_t address, void* out, std::size_t size) override {
      if (!Inside(address, size)) return false;
      std::memcpy(out, bytes_.data() + (address - kBase), size);
      return true;
    }
    bool Write(std::uint64_t address, const void* in,
               std::size_t size) override {
      if (!Inside(address, size)) return false;
      std::memcpy(bytes_.data() + (address - kBase), in, size);
      return true;
    }

   private:
    bool Inside(std::uint64_t address, std::size_t size) const {
      return address >= kBase && address - kBase <= bytes_.size() &&
             size <= bytes_.size() - (address - kBase);
    }
    std::vector<unsigned char>& bytes_;
  };
};

// The input of a memory call as a caller of `width` address bytes sends it.
std::vector<unsigned char> MemoryInputOfWidth(std::uint32_t address,
                                              std::uint32_t count,
                                              std::uint64_t host,
                                              std::uint32_t width) {
  MemoryCall call;
  call.page = address >> 16;
  call.offset = address & 0xFFFF;
  call.count = count;
  call.hostAddress = host;
  MemoryCallInput input = EncodeMemoryCall(call, width);
  return std::vector<unsigned char>(input.bytes.begin(),
                                    input.bytes.begin() + input.size);
}

// The relay serves 32-bit programs as well as 64-bit ones, whatever its own
// width: memory calls of 16 bytes with a 4-byte address and a 4-byte
// GetMemMapAddress reach the card and the caller's memory, and the card
// records each with its size; inputs that fit neither width are refused.
TEST_F(CardRelayTest, ServesThirtyTwoBitCallersWithTheirOwnLayout) {
  LowProcesses low;
  for (std::uint32_t i = 0; i < 6; ++i)
    PutLe16(low.bytes.data() + 0x10 + 2 * i,
            static_cast<std::uint16_t>(0xC0DE + i));
  constexpr std::uint32_t kWho = LowProcesses::kProcess;
  constexpr std::uint64_t kAt = LowProcesses::kBase;
  ScriptedStream stream;
  stream.Call(kIoctlWriteCardMemory, MemoryInputOfWidth(0x0B00, 6, kAt + 0x10, 4),
              0, kWho);
  stream.Call(kIoctlReadCardMemory, MemoryInputOfWidth(0x0B02, 4, kAt + 0x101, 4),
              0, kWho);
  std::vector<unsigned char> memMapAt(4);
  PutLe32(memMapAt.data(), static_cast<std::uint32_t>(kAt + 0x200));
  stream.Call(kIoctlGetMemMapAddress, memMapAt, 0, kWho);
  // A 64-bit program's layout from the same process, also below 4 GB.
  stream.Call(kIoctlReadCardMemory, MemoryInputOfWidth(0x0B00, 2, kAt + 0x300, 8),
              0, kWho);
  std::vector<unsigned char> eighteen = MemoryInputOfWidth(0x0B00, 2, kAt, 4);
  eighteen.resize(18);
  stream.Call(kIoctlReadCardMemory, eighteen, 0, kWho);
  stream.Call(kIoctlGetMemMapAddress, std::vector<unsigned char>(6), 0, kWho);

  EXPECT_EQ(ServeConnection(path_, stream, low), RelayEnd::kClosed);
  EXPECT_EQ(stream.Next().status, kStatusSuccess);  // the open
  for (int i = 0; i < 4; ++i) EXPECT_EQ(stream.Next().status, kStatusSuccess) << i;
  EXPECT_EQ(stream.Next().status, kStatusInvalidParameter);
  EXPECT_EQ(stream.Next().status, kStatusInvalidParameter);
  EXPECT_TRUE(stream.AllTaken());

  for (std::uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(GetLe16(low.bytes.data() + 0x101 + 2 * i), 0xC0DE + 2 + i) << i;
  EXPECT_EQ(low.bytes[0x109], 0);  // not a word more
  EXPECT_EQ(GetLe32(low.bytes.data() + 0x200), kMemMapAdd);
  EXPECT_EQ(GetLe16(low.bytes.data() + 0x302), 0xC0DE + 1);

  std::unique_ptr<CardImage> card = Reopen();
  ASSERT_NE(card, nullptr);
  for (std::uint32_t i = 0; i < 6; ++i)
    EXPECT_EQ(card->Word(0x0B00 + i), 0xC0DE + i) << i;
  std::vector<CardTraceRecord> trace = card->trace();
  ASSERT_EQ(trace.size(), 6u);
  const std::uint32_t sizes[] = {16, 16, 4, 20, 18, 6};
  const bool decoded[] = {true, true, true, true, false, false};
  for (std::size_t i = 0; i < trace.size(); ++i) {
    EXPECT_EQ(trace[i].inputSize, sizes[i]) << i;
    EXPECT_EQ(trace[i].decoded, decoded[i]) << i;
  }
  EXPECT_EQ(trace[0].arg1, 0x0B00u);
  EXPECT_EQ(trace[0].arg2, 6u);
}

// An open that fails is answered with the status the caller's CreateFileA
// turns into the error the emulated card's device access gives.
TEST_F(CardRelayTest, FailedOpensAreAnsweredWithTheirError) {
  std::string notCard = folder_.File("not-a-card");
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the relay opens it.
  std::ofstream(notCard) << "not a card image";
  CardFileError error;
  // Holds the card through the whole loop, which is what turns the second case into a sharing
  // violation.
  auto holder = CardImage::OpenExclusive(path_, &error);
  ASSERT_NE(holder, nullptr) << error.reason;
  const struct {
    std::string path;
    std::uint32_t status;
  } cases[] = {
      {folder_.File("missing"), 0xC0000034u},  // STATUS_OBJECT_NAME_NOT_FOUND
      {path_, 0xC0000043u},                    // STATUS_SHARING_VIOLATION
      {notCard, 0xC0070000u | ERROR_BAD_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ScriptedStream stream;
    // A request is waiting although the open fails. AllTaken below then shows that it was left
    // unanswered.
    stream.Call(kIoctlSetDriverMode, U32(3), 0);
    EXPECT_EQ(ServeConnection(c.path, stream, processes_),
              RelayEnd::kOpenFailed);
    EXPECT_EQ(stream.Next().status, c.status);
    EXPECT_TRUE(stream.AllTaken());
  }
  EXPECT_EQ(holder->driverMode(), kFactoryDriverMode);
}

// A fault's error code reaches the caller through its status.
TEST_F(CardRelayTest, FaultErrorCodesTravelAsStatuses) {
  {
    // The block ends this hold on the card before the relay runs; otherwise the open itself would
    // fail with a sharing violation.
    std::unique_ptr<CardImage> card = Reopen();
    ASSERT_NE(card, nullptr);
    CardFaultTable faults = card->faults();
    faults[0].kind = CardFaultKind::kCall;
    faults[0].code = kIoctlSetDriverMode;
    // Not in the status table, so it takes the general form: 0xC0070000 | 0x1234 is 0xC0071234.
    faults[0].error = 0x1234;
    faults[1].kind = CardFaultKind::kMemMap;
    faults[1].error = kCardFaultDefaultError;
    card->setFaults(faults);
  }
  ScriptedStream stream;
  stream.Call(kIoctlSetDriverMode, U32(3), 0);
  stream.Call(kIoctlGetMemMapAddress, HostInput(FakeHostMemory::kBase), 0);
  EXPECT_EQ(ServeConnection(path_, stream, processes_), RelayEnd::kClosed);
  EXPECT_EQ(stream.Next().status, kStatusSuccess);
  EXPECT_EQ(stream.Next().status, 0xC0071234u);
  EXPECT_EQ(stream.Next().status, kStatusUnsuccessful);
  // A faulted GetMemMapAddress must fail before it stores anything in the caller's memory.
  EXPECT_EQ(caller().writes, 0);
}

// A request that is not one ends the connection, and the card is released.
TEST_F(CardRelayTest, BrokenRequestsDropTheConnection) {
  Korel40Request badMagic{0x12345678u, kCaller, kIoctlSetDriverMode, 4, 0};
  // One byte over the limit; KOREL40_MAX_BUFFER itself would be accepted.
  Korel40Request hugeInput{KOREL40_REQUEST_MAGIC, kCaller, kIoctlSetDriverMode,
                           KOREL40_MAX_BUFFER + 1, 0};
  Korel40Request hugeOutput{KOREL40_REQUEST_MAGIC, kCaller,
                            kIoctlReadPortByte, 4, KOREL40_MAX_BUFFER + 1};
  // The header is valid here. The fault lies in what follows it: four bytes announced and two
  // sent.
  Korel40Request cutShort{KOREL40_REQUEST_MAGIC, kCaller, kIoctlSetDriverMode,
                          4, 0};
  const struct {
    const char* what;
    const Korel40Request* request;
    std::size_t inputSent;
  } cases[] = {
      {"bad magic", &badMagic, 4},
      {"input too large", &hugeInput, 4},
      {"output too large", &hugeOutput, 4},
      {"input cut short", &cutShort, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedStream stream;
    stream.Send(c.request, sizeof *c.request);
    std::array<unsigned char, 4> input{1, 0, 0, 0};
    stream.Send(input.data(), c.inputSent);
    EXPECT_EQ(ServeConnection(path_, stream, processes_), RelayEnd::kBroken);
    EXPECT_EQ(stream.Next().status, kStatusSuccess);  // the open
    // Only the open was answered; a dropped connection gets no error reply.
    EXPECT_TRUE(stream.AllTaken());
    // Released at the end of each round, which the next case needs for its own exclusive open.
    std::unique_ptr<CardImage> card = Reopen();
    ASSERT_NE(card, nullptr);
    // No record means the request was turned away before it reached the card's driver.
    EXPECT_EQ(card->traceCount(), 0u);
  }
}

TEST(NtStatusOfErrorTest, EachErrorComesBackAsItself) {
  // The rows follow the paths through NtStatusOfError: six from the table, three in the general
  // form up to its limit of 0xFFFF, two that stand as they are, and three that nothing carries,
  // starting at 0x10000.
  const struct {
    std::uint32_t error;
    std::uint32_t status;
    bool reaches;
  } cases[] = {
      {ERROR_INVALID_FUNCTION, 0xC0000010u, true},
      {ERROR_INVALID_PARAMETER, 0xC000000Du, true},
      {ERROR_NOT_ENOUGH_MEMORY, 0xC0000017u, true},
      {31, 0xC0000001u, true},
      {ERROR_SHARING_VIOLATION, 0xC0000043u, true},
      {kErrorNoAccess, 0xC0000005u, true},
      {0, 0xC0070000u, true},
      {ERROR_BAD_FORMAT, 0xC007000Bu, true},
      {0xFFFF, 0xC007FFFFu, true},
      {0xE0001234u, 0xE0001234u, true},
      {0xA0000001u, 0xA0000001u, true},
      {0x10000, kStatusUnsuccessful, false},
      {0xC0001234u, kStatusUnsuccessful, false},
      {0x20001234u, kStatusUnsuccessful, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NtStatusOfError(c.error), c.status) << c.error;
    // Checked apart from the status because kStatusUnsuccessful is ambiguous: it carries 31
    // faithfully, but also replaces codes that are lost.
    EXPECT_EQ(ErrorReachesCaller(c.error), c.reaches) << c.error;
  }
}

}  // namespace
}  // namespace kestrun
