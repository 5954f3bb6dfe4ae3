// The MIDI mapping table as the synthesizer walks it, read from card memory.
//
// Layout, in words from the table's address:
//   0          N, the table's length in words
//   1..16      page words: word 1 + r holds the page (upper 16 bits of the
//              card address) of page reference r = 2 * slot + page index
//   17..144    word 17 + p: low 16 bits of the card address of program p's
//              sub-list
//   145..      second-list records of 3 words (key0; pageRef * 256 + key1;
//              offset), 0xFFFF, displaced second-list records, 0xFFFF, 0xFFFF
//   then       for p = 0..127: records of 2 words (pageRef * 256 + key1;
//              offset), 0xFFFF, displaced records, 0xFFFF
// A record's offset is the low 16 bits of the card address of its object,
// whose page is the page word of its page reference.
//
// Thread rules: plain records and a function; the card is read by the
// calling thread only.
#ifndef KESTRUN_TOOLS_CHECK_MIDI_TABLE_H_
#define KESTRUN_TOOLS_CHECK_MIDI_TABLE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/check/card_words.h"

namespace kestrun::check {

constexpr int kMidiPageWords = 16;
constexpr int kMidiPrograms = 128;
constexpr int kMidiPointerWord = 17;
constexpr int kMidiSecondListWord = 145;
constexpr std::uint32_t kMidiSmallestTable = 404;

struct MidiRecord {
  int word = 0;      // the record's first word in the table
  int program = -1;  // its sub-list, or -1 in the second list
  bool displaced = false;
  std::uint16_t key0 = 0;  // the whole key word in the second list
  std::uint8_t key1 = 0;
  std::uint8_t pageRef = 0;
  std::uint16_t offset = 0;
};

struct MidiTable {
  std::uint32_t address = 0;         // card address of word 0
  std::uint32_t length = 0;          // word 0
  std::vector<std::uint16_t> words;  // words 0 .. length-1 that lie in memory
  std::array<int, kMidiPrograms> subListWord{};  // -1 where not reached
  std::vector<MidiRecord> records;
  // Where the walk found the table not as laid out above: the word and why.
  // Empty when the walk ended exactly at word N.
  std::string problem;
  int problemWord = -1;

  std::uint16_t PageWord(int pageRef) const { return words[1 + pageRef]; }
  std::uint16_t Pointer(int program) const {
    return words[kMidiPointerWord + program];
  }
};

// Reads and walks the table at `address`. Requires that its fixed part (145
// words) lies in memory; `words` then holds at least that much.
MidiTable ReadMidiTable(const CardWords& card, std::uint32_t address);

}  // namespace kestrun::check

#endif  // KESTRUN_TOOLS_CHECK_MIDI_TABLE_H_
