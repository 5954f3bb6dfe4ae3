// Micro benchmarks of the configuration store's parser on files of 1, 2 and
// 4 MiB (the largest file it reads) of the shapes that cost most per byte:
// one key path a million levels deep, a key holding tens of thousands of
// values, a key with tens of thousands of keys below it, many sections naming
// the same deep key again, and one value or one key set and deleted again and
// again, and one key of value names chosen to collide in a hash index
// (bench/colliding_names.h). Parsing is linear when each shape's time per byte stays the same
// from 1 to 4 MiB (the bytes_per_second column); bench/README.md has the
// figures.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>

#include "bench/colliding_names.h"
#include "platform/registry_store.h"

namespace kestrun {
namespace {

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";

// One section whose path is `bytes` long: names of one letter.
std::string DeepKeyFile(std::size_t bytes) {
  std::string text = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\k";
  while (text.size() < bytes) text += "\\k";
  text += "]\n\"v\"=\"1\"\n";
  return text;
}

// One key with as many short values as fit.
std::string ManyValuesFile(std::size_t bytes) {
  std::string text = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\n";
  for (int i = 0; text.size() < bytes; ++i) {
    text += "\"v" + std::to_string(i) + "\"=dword:1\n";
  }
  return text;
}

// One key with as many keys below it as fit.
std::string WideKeyFile(std::size_t bytes) {
  std::string text = kHeader;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "[HKEY_LOCAL_MACHINE\\K\\k" + std::to_string(i) + "]\n";
  }
  return text;
}

// Sections of 4 KiB paths, each one level deeper than the one before it
// ends: every section walks the whole path again.
std::string RepeatedDeepSectionsFile(std::size_t bytes) {
  std::string path = "HKEY_LOCAL_MACHINE";
  while (path.size() < 4096) path += "\\Name";
  std::string text = kHeader;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "[" + path + "\\x" + std::to_string(i) + "]\n\"v\"=\"1\"\n";
  }
  return text;
}

// One value set and deleted again and again, after a thousand others.
std::string ValueSetAndDeletedFile(std::size_t bytes) {
  std::string text = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\n";
  for (int i = 0; i < 1000; ++i) {
    text += "\"v" + std::to_string(i) + "\"=\"x\"\n";
  }
  while (text.size() < bytes) text += "\"a\"=\"x\"\n\"a\"=-\n";
  return text;
}

// One key named below another and the one above deleted, again and again.
std::string KeySetAndDeletedFile(std::size_t bytes) {
  std::string text = kHeader;
  while (text.size() < bytes) {
    text += "[HKEY_LOCAL_MACHINE\\K\\k]\n[-HKEY_LOCAL_MACHINE\\K]\n";
  }
  return text;
}

// The colliding names take seconds to find: once per size.
std::string CollidingFile(std::size_t bytes) {
  static std::map<std::size_t, std::string> made;
  auto found = made.find(bytes);
  if (found == made.end())
    found = made.emplace(bytes, bench::CollidingNamesFile(bytes)).first;
  return found->second;
}

template <std::string (*Make)(std::size_t)>
void ParseShape(benchmark::State& state) {
  const std::string text = Make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    RegistryFault fault;
    RegistryStore store = RegistryStore::Parse(text, &fault);
    if (!fault.text.empty()) state.SkipWithError(fault.text.c_str());
    benchmark::DoNotOptimize(store);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1 << 20)->Arg(2 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(ParseShape, DeepKeyFile)
    ->Name("BM_ParseRegistryDeepKey")
    ->Apply(Sizes);
BENCHMARK_TEMPLATE(ParseShape, ManyValuesFile)
    ->Name("BM_ParseRegistryManyValues")
    ->Apply(Sizes);
BENCHMARK_TEMPLATE(ParseShape, WideKeyFile)
    ->Name("BM_ParseRegistryWideKey")
    ->Apply(Sizes);
BENCHMARK_TEMPLATE(ParseShape, RepeatedDeepSectionsFile)
    ->Name("BM_ParseRegistryRepeatedDeepSections")
    ->Apply(Sizes);
BENCHMARK_TEMPLATE(ParseShape, ValueSetAndDeletedFile)
    ->Name("BM_ParseRegistryValueSetAndDeleted")
    ->Apply(Sizes);
BENCHMARK_TEMPLATE(ParseShape, KeySetAndDeletedFile)
    ->Name("BM_ParseRegistryKeySetAndDeleted")
    ->Apply(Sizes);
BENCHMARK_TEMPLATE(ParseShape, CollidingFile)
    ->Name("BM_ParseRegistryCollidingNames")
    ->Apply(Sizes);
BENCHMARK_TEMPLATE(ParseShape, bench::RandomNamesFile)
    ->Name("BM_ParseRegistryRandomNames")
    ->Apply(Sizes);

}  // namespace
}  // namespace kestrun
