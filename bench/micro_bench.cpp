// Micro benchmarks of the loader's planning, relocation and MIDI mapping
// rebuild, on inputs of the sizes a large bank brings.
#include <stdlib.h>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bank/bank_block.h"
#include "bank/block_planning.h"
#include "bank/card_tables.h"
#include "bank/free_space.h"
#include "bank/memory_table.h"
#include "bank/midi_mapping.h"
#include "bank/relocation.h"
#include "platform/file.h"
#include "platform/recording_reporter.h"

namespace kestrun {
namespace {

void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Chunk(std::vector<std::uint8_t>& file, const char* id,
           const std::vector<std::uint8_t>& body) {
  file.insert(file.end(), id, id + 4);
  Put32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
}

// An unnamed temporary file holding `bytes`, read from its start.
UniqueFile TempFile(const std::vector<std::uint8_t>& bytes) {
  UniqueFile file(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::fflush(file.get());
  std::rewind(file.get());
  return file;
}

// A table whose free memory is cut into many pieces: blocks of other banks'
// kinds and small occupied blocks between free blocks of assorted sizes,
// 60 entries in all, over a card of 0x4000000 words.
MemoryMappingTable FragmentedTable() {
  MemoryMappingTable t;
  int i = 0;
  auto add = [&](std::uint16_t type, CardAddress address) {
    t.setType(i, type);
    t.setAddress(i, address);
    ++i;
  };
  add(kMemorySize, 0x4000000);
  add(kRomBlock, 0);
  add(kControlArea, 0x200000);
  add(kMidiMapping, 0x2000E8);
  add(kMidiReserve, 0x200400);
  CardAddress at = 0x200600;
  for (int k = 0; i < 58; ++k) {
    add(kFree, at);
    at += 0x30000 + 0x11000 * (k % 7) + 0x123 * k;    // free: 3 to 9 pages
    add(static_cast<std::uint16_t>(0x0702 + k), at);  // occupied
    at += 0x8000 + 0x400 * k;
  }
  add(kFree, at);
  add(kEndOfTable, 0x4000000);
  return t;
}

// 130 placements, as a bank of 128 sample pieces and two parameter pages
// asks for: each builds the free-space list of the fragmented table, sorts
// it and takes a place. (Recording them all is not possible: the table
// holds 62 blocks.)
void BM_Place130BlocksOnFragmentedTable(benchmark::State& state) {
  const MemoryMappingTable table = FragmentedTable();
  RecordingErrorReporter errors;
  std::int64_t spans = 0;
  for (auto _ : state) {
    for (int block = 0; block < 130; ++block) {
      const std::int32_t length = block < 127    ? 0x40000
                                  : block == 127 ? 0x2345
                                  : block == 128 ? 0x10000
                                                 : 0x8000;
      std::optional<FreeSpaceList> list = BuildFreeSpaceList(table, errors);
      CardAddress address = 0;
      benchmark::DoNotOptimize(
          ChooseBlockPlace(*list, length, &address, errors));
      spans += static_cast<std::int64_t>(list->count());
    }
  }
  state.counters["spans/list"] =
      static_cast<double>(spans) /
      (130.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Place130BlocksOnFragmentedTable);

// The whole planning of the largest bank the table holds: 54 sample pieces
// and two parameter pages on a card of 0x4000000 words.
void BM_PlanLargestBank(benchmark::State& state) {
  std::vector<std::uint8_t> bytes;
  Chunk(bytes, "IMAP", {0xFF, 0xFF, 0xFF, 0xFF});
  // "SAMP" announces 53 full pieces and a short one; its data is not read.
  const std::uint32_t sampleBytes = 53 * 0x80000 + 0x1000;
  bytes.insert(bytes.end(), {'S', 'A', 'M', 'P'});
  Put32(bytes, sampleBytes);
  std::vector<std::uint8_t> tail;
  Chunk(tail, "PARA", std::vector<std::uint8_t>(0x40000));
  UniqueFile file(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::fseek(file.get(), static_cast<long>(bytes.size() + sampleBytes),
             SEEK_SET);
  std::fwrite(tail.data(), 1, tail.size(), file.get());
  std::fflush(file.get());

  MemoryMappingTable factory;
  factory.setType(0, kMemorySize);
  factory.setAddress(0, 0x4000000);
  factory.setType(1, kRomBlock);
  factory.setType(2, kControlArea);
  factory.setAddress(2, 0x200000);
  factory.setType(3, kFree);
  factory.setAddress(3, 0x2000E8);
  factory.setType(4, kEndOfTable);
  factory.setAddress(4, 0x4000000);
  RecordingErrorReporter errors;
  for (auto _ : state) {
    MemoryMappingTable table = factory;
    SamplePieceAddresses samples{};
    ParameterPageAddresses pages{};
    const std::optional<std::vector<BankBlock>> blocks =
        PlanBankBlocks(file.get(), samples, pages, table, 0, errors);
    if (!blocks) state.SkipWithError("the plan failed");
  }
}
BENCHMARK(BM_PlanLargestBank);

// 10000 relocation entries (2000 groups of four and 2000 block offsets) over
// two full parameter pages, applied piece by piece as the upload does.
void BM_Relocate10000EntriesOverTwoPages(benchmark::State& state) {
  constexpr std::uint32_t kPageWords = 0x10000;
  std::vector<std::uint16_t> para(2 * kPageWords, 0x0101);
  std::vector<std::uint8_t> file;
  Chunk(file, "IMAP", {0xFF, 0xFF, 0xFF, 0xFF});
  const std::uint32_t paraBody = static_cast<std::uint32_t>(file.size()) + 8;
  std::vector<std::uint8_t> rloc;
  // Each group: Ma2Page on w (its page word at w + 2 names piece g % 4),
  // Ma2Loop on w + 3, MbPhiEnd on w + 5 and w + 7, a block offset on w + 9.
  for (std::uint32_t g = 0; g < 2000; ++g) {
    const std::uint32_t w = 13 + g * 65;
    para[w + 2] = static_cast<std::uint16_t>((g % 4) << 6);
    const std::uint8_t kinds[5] = {1, 2, 3, 3, 0};
    const std::uint32_t at[5] = {w, w + 3, w + 5, w + 7, w + 9};
    for (int e = 0; e < 5; ++e) {
      Put32(rloc, paraBody + 2 * at[e]);
      rloc.push_back(kinds[e]);
      rloc.push_back(0);
    }
  }
  std::vector<std::uint8_t> paraBytes;
  for (std::uint16_t word : para) Put16(paraBytes, word);
  Chunk(file, "PARA", paraBytes);
  Chunk(file, "RLOC", rloc);
  UniqueFile bank = TempFile(file);

  SamplePieceAddresses samples{};
  for (int k = 0; k < 4; ++k) samples[k] = 0x240000 + 0x40000 * k;
  RecordingErrorReporter errors;
  std::vector<std::uint16_t> piece(4096);
  for (auto _ : state) {
    // The entries are read once per load, as the preparation reads them.
    const RelocationTable table = ReadRelocationTable(bank.get());
    RelocationGroup group;
    for (int page = 0; page < 2; ++page) {
      BankBlock block;
      block.cardAddress = 0x210000 + page * kPageWords;
      block.fileOffset = paraBody + page * 2 * kPageWords;
      block.length = kPageWords;
      block.kind = 0x0010;
      std::uint32_t done = 0;
      while (done < kPageWords) {
        int n =
            static_cast<int>(std::min<std::uint32_t>(4096, kPageWords - done));
        std::copy(para.begin() + page * kPageWords + done,
                  para.begin() + page * kPageWords + done + n, piece.begin());
        int send = 0;
        int result = ApplyRelocations(block, piece.data(), n, samples, 0, table,
                                      group, errors, send);
        if (result == kRelocationFailed || send == 0) {
          state.SkipWithError("relocation failed");
          break;
        }
        benchmark::DoNotOptimize(piece.data());
        done += static_cast<std::uint32_t>(send);
        block.fileOffset += 2 * static_cast<std::uint32_t>(send);
      }
    }
  }
}
BENCHMARK(BM_Relocate10000EntriesOverTwoPages);

// The MIDI mapping table rebuilt for 1000 program-list and 80 second-list
// entries, every key distinct (the merge scans the main list for each).
void BM_RebuildMidiMapping1000And80(benchmark::State& state) {
  std::vector<std::uint16_t> imap;
  for (int i = 0; i < 1000; ++i) {
    imap.push_back(static_cast<std::uint16_t>(i % 128));
    imap.push_back(static_cast<std::uint16_t>(((i % 2) << 8) | (i / 128)));
    imap.push_back(static_cast<std::uint16_t>(i * 7));
  }
  imap.push_back(0xFFFF);
  for (int i = 0; i < 80; ++i) {
    imap.push_back(static_cast<std::uint16_t>(i));
    imap.push_back(static_cast<std::uint16_t>(i * 3 % 256));
    imap.push_back(static_cast<std::uint16_t>(i * 11));
  }
  imap.push_back(0xFFFF);
  const ParameterPageAddresses pages = {0x210000, 0x2004B8};
  const SoundBankDefinition banks;
  for (auto _ : state) {
    std::vector<std::uint16_t> table =
        RebuildMidiMapping(imap, 1000, 80, pages, 0, banks, 1, 0x2000E8);
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_RebuildMidiMapping1000And80);

}  // namespace
}  // namespace kestrun

BENCHMARK_MAIN();
