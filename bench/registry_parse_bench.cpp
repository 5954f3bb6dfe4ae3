// Micro benchmarks of the configuration store's parser on 4 MiB files of
// the shapes that cost most per byte: one key path thousands of levels deep,
// a key holding tens of thousands of values, and many sections naming the
// same deep key again.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/registry_store.h"

namespace kestrun {
namespace {

constexpr std::size_t kFileBytes = 4u << 20;
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";

// One section whose path is `kFileBytes` long: names of one letter.
std::string DeepKeyFile() {
  std::string text = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\k";
  while (text.size() < kFileBytes) text += "\\k";
  text += "]\n\"v\"=\"1\"\n";
  return text;
}

// One key with as many short values as fit.
std::string ManyValuesFile() {
  std::string text = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\n";
  for (int i = 0; text.size() < kFileBytes; ++i) {
    text += "\"v" + std::to_string(i) + "\"=dword:1\n";
  }
  return text;
}

// Sections of 4 KiB paths, each one level deeper than the one before it
// ends: every section walks the whole path again.
std::string RepeatedDeepSectionsFile() {
  std::string path = "HKEY_LOCAL_MACHINE";
  while (path.size() < 4096) path += "\\Name";
  std::string text = kHeader;
  for (int i = 0; text.size() < kFileBytes; ++i) {
    text += "[" + path + "\\x" + std::to_string(i) + "]\n\"v\"=\"1\"\n";
  }
  return text;
}

void ParseFile(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    RegistryFault fault;
    RegistryStore store = RegistryStore::Parse(text, &fault);
    if (!fault.text.empty()) state.SkipWithError(fault.text.c_str());
    benchmark::DoNotOptimize(store);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_ParseRegistryDeepKey4MiB(benchmark::State& state) {
  ParseFile(state, DeepKeyFile());
}
BENCHMARK(BM_ParseRegistryDeepKey4MiB)->Unit(benchmark::kMillisecond);

void BM_ParseRegistryManyValues4MiB(benchmark::State& state) {
  ParseFile(state, ManyValuesFile());
}
BENCHMARK(BM_ParseRegistryManyValues4MiB)->Unit(benchmark::kMillisecond);

void BM_ParseRegistryRepeatedDeepSections4MiB(benchmark::State& state) {
  ParseFile(state, RepeatedDeepSectionsFile());
}
BENCHMARK(BM_ParseRegistryRepeatedDeepSections4MiB)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrun
