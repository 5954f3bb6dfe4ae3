// Test fixtures for the bank load procedure: whole bank files (IMAP, PRIO,
// SAMP, PARA, RLOC) with known data offsets, the emulated card laid out with
// given control tables, and a progress control that records its calls
// together with how many card writes had happened by then. Header-only,
// tests only.
//
// Thread rules: plain values; one thread at a time.
#ifndef KESTRUN_BANK_BANK_LOAD_TEST_FIXTURE_H_
#define KESTRUN_BANK_BANK_LOAD_TEST_FIXTURE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "bank/card_tables.h"
#include "bank/test_bank_builder.h"
#include "card/driver.h"
#include "card/emulated_card.h"
#include "card/recording_device.h"
#include "platform/progress.h"

namespace kestrun::fixtures {

// One card memory write that the card was asked for.
struct Write {
  CardAddress address;
  std::uint32_t count;
  bool operator==(const Write&) const = default;
};

inline void PrintTo(const Write& w, std::ostream* os) {
  *os << std::hex << "{0x" << w.address << ", 0x" << w.count << "}" << std::dec;
}

// The card memory writes among the recorded calls, from call `from` on.
inline std::vector<Write> MemoryWrites(const RecordingDevice& device,
                                       std::size_t from = 0) {
  std::vector<Write> writes;
  for (std::size_t i = from; i < device.calls.size(); ++i) {
    const DriverCall& call = device.calls[i];
    if (call.code != kIoctlWriteCardMemory) continue;
    writes.push_back({call.page << 16 | call.offset, call.count});
  }
  return writes;
}

// One "IMAP" entry.
struct ImapItem {
  std::uint8_t key0 = 0;
  std::uint8_t key1 = 0;
  std::uint8_t page = 0;
  std::uint16_t offset = 0;
};

inline Bytes ImapBody(const std::vector<ImapItem>& programs,
                      const std::vector<ImapItem>& seconds) {
  Bytes out;
  for (const auto* list : {&programs, &seconds}) {
    for (const ImapItem& e : *list) {
      AppendU16(out, e.key0);
      AppendU16(out, static_cast<std::uint16_t>(e.page << 8 | e.key1));
      AppendU16(out, e.offset);
    }
    AppendU16(out, 0xFFFF);
  }
  return out;
}

inline Bytes PrioBody(std::uint32_t first, std::uint32_t second,
                      std::uint16_t priority) {
  Bytes out;
  AppendU32(out, first);
  AppendU32(out, second);
  AppendU16(out, priority);
  return out;
}

// A relocation entry, placed by its word index in the parameter data (or,
// with inSamples, in the sample data).
struct RlocItem {
  std::uint32_t parameterWord = 0;
  std::uint8_t kind = 0;
  bool inSamples = false;
};

// What a bank file holds; chunks are written in the order IMAP, PRIO, SAMP,
// PARA, RLOC, each only when it is there.
struct BankChunks {
  std::optional<Bytes> imap = ImapBody({{5, 0, 0, 0x10}}, {});
  std::optional<Bytes> prio = PrioBody(0x11111111, 0x22222222, 10);
  std::optional<Bytes> samp;
  std::optional<Bytes> para = CountingBytes(0x200, 0x40);
  std::optional<std::vector<RlocItem>> rloc = std::vector<RlocItem>{};
};

struct BuiltBank {
  TestBankBuilder builder;
  std::uint32_t sampleData = 0;     // file offset of the first sample byte
  std::uint32_t parameterData = 0;  // file offset of the first parameter byte

  UniqueFile Open() const { return builder.Open(); }
  // The word of the file at byte `offset`, decoded byte by byte.
  std::uint16_t WordAt(std::size_t offset) const {
    const Bytes& b = builder.bytes();
    if (offset + 1 >= b.size()) return 0;
    return static_cast<std::uint16_t>(b[offset] | b[offset + 1] << 8);
  }
  std::vector<std::uint16_t> WordsAt(std::size_t offset,
                                     std::size_t count) const {
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i < count; ++i) {
      words.push_back(WordAt(offset + 2 * i));
    }
    return words;
  }
};

inline BuiltBank BuildBank(const BankChunks& chunks) {
  BuiltBank bank;
  if (chunks.imap) bank.builder.Chunk("IMAP", *chunks.imap);
  if (chunks.prio) bank.builder.Chunk("PRIO", *chunks.prio);
  if (chunks.samp) {
    bank.sampleData = static_cast<std::uint32_t>(bank.builder.size() + 8);
    bank.builder.Chunk("SAMP", *chunks.samp);
  }
  if (chunks.para) {
    bank.parameterData = static_cast<std::uint32_t>(bank.builder.size() + 8);
    bank.builder.Chunk("PARA", *chunks.para);
  }
  if (chunks.rloc) {
    Bytes body;
    for (const RlocItem& r : *chunks.rloc) {
      AppendU32(body, (r.inSamples ? bank.sampleData : bank.parameterData) +
                          2 * r.parameterWord);
      body.push_back(r.kind);
      body.push_back(0);
    }
    bank.builder.Chunk("RLOC", body);
  }
  return bank;
}

// The card as it leaves the factory, scaled: the ROM sound set from 0, the
// control area at `map`, one free block after it up to the end of memory.
inline MemoryMappingTable FactoryTable(std::uint32_t memoryWords,
                                       CardAddress map) {
  return MakeTable({{kMemorySize, memoryWords},
                    {kRomBlock, 0},
                    {kControlArea, map},
                    {kFree, map + kControlAreaWords}},
                   memoryWords);
}

// The card's memory, zero words, with `table` and `banks` at `map`, which
// GetMemMapAddress reports.
inline void LayOutCard(EmulatedCard& card, CardAddress map,
                       const MemoryMappingTable& table,
                       const SoundBankDefinition& banks = {}) {
  card.PlaceControlArea(map);
  card.Poke(map,
            std::vector<std::uint16_t>(table.words.begin(), table.words.end()));
  card.Poke(map + kTableWords,
            std::vector<std::uint16_t>(banks.words.begin(), banks.words.end()));
}

inline MemoryMappingTable TableOnCard(const EmulatedCard& card,
                                      CardAddress at) {
  MemoryMappingTable table;
  const std::vector<std::uint16_t> words = card.Peek(at, kTableWords);
  std::copy(words.begin(), words.end(), table.words.begin());
  return table;
}

inline SoundBankDefinition BanksOnCard(const EmulatedCard& card,
                                       CardAddress map) {
  SoundBankDefinition banks;
  const std::vector<std::uint16_t> words =
      card.Peek(map + kTableWords, kBankWords);
  std::copy(words.begin(), words.end(), banks.words.begin());
  return banks;
}

// A record per slot whose first field is `used[slot]` (0: free).
inline SoundBankDefinition BanksWithFirstFields(
    const std::vector<std::uint32_t>& used) {
  SoundBankDefinition banks;
  for (int slot = 0; slot < kBankSlots && slot < static_cast<int>(used.size());
       ++slot) {
    banks.setRecord(slot, used[static_cast<std::size_t>(slot)], 0, 0);
  }
  return banks;
}

// Records SetRange and SetPos, each with the number of card memory writes
// made before it.
class RecordingProgress : public ProgressControl {
 public:
  struct Call {
    char what = 0;  // 'R' SetRange, 'P' SetPos
    int first = 0;
    int second = 0;
    std::size_t writesBefore = 0;
    bool operator==(const Call&) const = default;
  };

  explicit RecordingProgress(const RecordingDevice* card = nullptr)
      : card_(card) {}

  void SetRange(int lower, int upper) override {
    calls.push_back({'R', lower, upper, Writes()});
  }
  int SetPos(int position) override {
    calls.push_back({'P', position, 0, Writes()});
    const int previous = position_;
    position_ = position;
    return previous;
  }

  std::vector<Call> calls;

 private:
  std::size_t Writes() const {
    return card_ ? card_->CountOf(kIoctlWriteCardMemory) : 0;
  }
  const RecordingDevice* card_;
  int position_ = 0;
};

}  // namespace kestrun::fixtures

#endif  // KESTRUN_BANK_BANK_LOAD_TEST_FIXTURE_H_
