// Synthetic banks: a consistent bank of chosen sizes made from a seed, for
// demos, tests and benchmarks. The same options give the same bytes.
//
// Layout of a synthetic bank, chunks in this order:
//   "IMAP"  the program list, then the second list, each ended by 0xFFFF.
//           Program entry i has program i mod 128 and key 1 = i / 128;
//           second-list entry i has key 0 = i and a key 1 from the seed; so
//           no two entries of a list share a key and none is displaced.
//           Each entry names an existing parameter page and a word inside it.
//   "PRIO"  first value from the seed, never 0; second from the seed; the
//           chosen priority.
//   "SAMP"  pseudo-random sample words; left out when the sample size is 0,
//           so that such a bank has no sample piece at all.
//   "PARA"  pseudo-random parameter words, with the words that relocations
//           read made valid: each Ma2Page names a sample piece the bank has,
//           each Ma2Loop has bit 0 of its second word set.
//   "RLOC"  entries in ascending offset order. With sample data, one group
//           (Ma2Page, Ma2Loop, MbPhiEnd, MbPhiEnd on words w, w+3, w+5, w+7)
//           per five entries and BlockOffset entries for the rest; without,
//           BlockOffset entries only. The entries are spread over the
//           parameter words in a seeded order. No entry crosses the end of
//           parameter page 0, and no Ma2Page sits on the second-to-last word
//           of an upload piece of 4096 words (so the bank loads the same
//           whichever way a loader carries such an entry into the next
//           piece); Ma2Loop and MbPhiEnd entries may cross a piece end.
// Odd sizes are taken as given: the last byte of an odd SAMP or PARA body is
// a pseudo-random byte that belongs to no word, and the next chunk starts at
// an odd offset.
//
// Thread rules: plain functions, used by one thread.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_BANK_SYNTH_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_BANK_SYNTH_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrun::banktool {

constexpr std::uint64_t kDefaultSynthSeed = 1;
constexpr std::uint64_t kDefaultSampleBytes = 0x100000;
constexpr std::uint64_t kDefaultParamBytes = 0x30000;
constexpr std::int64_t kDefaultPrograms = 16;
constexpr std::int64_t kDefaultSeconds = 4;
constexpr std::int64_t kDefaultRelocations = 64;
constexpr std::uint16_t kDefaultPriority = 1;
// Program entries beyond this would make a MIDI mapping table too large to
// be useful; keys stay unique up to 128 x 256.
constexpr std::int64_t kMaxSynthPrograms = 4096;

struct SynthOptions {
  std::uint64_t seed = kDefaultSynthSeed;
  std::uint64_t sampleBytes = kDefaultSampleBytes;
  std::uint64_t paramBytes = kDefaultParamBytes;
  std::int64_t programs = kDefaultPrograms;
  std::int64_t seconds = kDefaultSeconds;
  // Unset: up to 64, as many as the parameter words hold.
  std::optional<std::int64_t> relocations;
  std::uint16_t priority = kDefaultPriority;
};

// Empty when the options make a loadable bank; otherwise a sentence that
// says what is wrong and what would do.
std::string ValidateSynthOptions(const SynthOptions& options);

// Parameter words that `relocations` entries need (with their slack for
// keeping groups off page and piece ends), for the given sizes.
std::uint64_t RelocationWordsNeeded(std::int64_t relocations,
                                    std::uint64_t sampleBytes,
                                    std::uint64_t paramBytes);
// The most relocation entries that fit.
std::int64_t MaxRelocations(std::uint64_t sampleBytes,
                            std::uint64_t paramBytes);

struct SynthImapEntry {
  std::array<std::uint16_t, 3> words{};
};

struct SynthRelocation {
  std::uint64_t word = 0;  // index of the entry's word in the PARA body
  std::uint8_t kind = 0;
};

// Everything about a synthetic bank except the sample data, which is made
// while it is written.
struct SynthLayout {
  std::vector<SynthImapEntry> programList;
  std::vector<SynthImapEntry> secondList;
  std::uint32_t prioFirst = 0;
  std::uint32_t prioSecond = 0;
  std::uint16_t priority = 0;
  std::vector<std::uint8_t> paraBody;  // paramBytes bytes, relocations valid
  std::vector<SynthRelocation> relocations;  // ascending
  std::uint64_t samplePieces = 0;            // 0 without sample data
  std::uint64_t groups = 0;

  // Byte offsets of the chunk bodies in the written file.
  std::uint64_t imapBytes() const;
  std::uint64_t paraBodyOffset(std::uint64_t sampleBytes) const;
};

// The layout for valid options (ValidateSynthOptions gave nothing).
SynthLayout PlanSynthLayout(const SynthOptions& options);

// Writes the bank to `path`, streaming the sample data. Returns false with
// `error` (naming the file) when the options are invalid or the file cannot
// be written; a file left half written is removed.
bool WriteSynthBank(const SynthOptions& options, const std::string& path,
                    std::string& error);

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_BANK_SYNTH_H_
