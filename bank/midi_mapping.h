// MIDI mapping table: the table through which the card's synthesizer finds
// each instrument's parameters, rebuilt for every bank load from the bank's
// "IMAP" chunk, where the bank's parameter pages landed, its slot and its
// priority. Also decodes the "IMAP" and "PRIO" bodies.
//
// Thread rules: plain functions over caller-owned values; no shared state.
//
// "IMAP" body, little-endian 16-bit words: the ProgramList (entries of 3
// words) ended by the word 0xFFFF, then the SecondList ended by 0xFFFF. A
// list ends where the first word of an entry would be 0xFFFF; words after
// the second 0xFFFF are not read. Entry words:
//   0  low byte: key byte 0 (in the ProgramList the program number 0..127)
//   1  low byte: key byte 1; high byte: parameter page index, 0 or 1
//   2  offset of the object in words from the start of that parameter page
//
// "PRIO" body: exactly 10 bytes, little-endian: prioFirst (u32), prioSecond
// (u32), priority (u16), the new slot's SoundBankDefinition record.
//
// MidiMapping on the card, in words:
//   0          N, the table's length in words
//   1..16      page words: word 1 + r = upper 16 bits of the card address of
//              page reference r = 2 * slot + page index
//   17..144    word 17 + p = low 16 bits of the card address of program p's
//              sub-list
//   145..      secondMain records (key0; pageRef * 256 + key1; offset),
//              0xFFFF, secondDisplaced records, 0xFFFF, 0xFFFF
//   then       for p = 0..127: programMain records with key0 = p
//              (pageRef * 256 + key1; offset), 0xFFFF, programDisplaced
//              records with key0 = p, 0xFFFF
// With every program number below 128, N = 404 + 2 * programCount +
// 3 * secondCount (MidiMappingWords).
#ifndef KESTRUN_BANK_MIDI_MAPPING_H_
#define KESTRUN_BANK_MIDI_MAPPING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bank/bank_block.h"
#include "bank/card_tables.h"

namespace kestrun {

constexpr std::uint16_t kImapListEnd = 0xFFFF;
constexpr int kImapEntryWords = 3;
constexpr int kMidiPrograms = 128;
constexpr int kMidiPageWordsStart = 1;    // 16 page words
constexpr int kMidiProgramPointers = 17;  // 128 program pointers
constexpr int kMidiSecondListStart = 145;
constexpr int kMidiMappingFixedWords = 404;
// The largest MIDI mapping table the card takes: it goes to the card in one
// write, which moves at most 0x8000 words.
constexpr int kMaxMidiMappingWords = 0x8000;
// The largest "IMAP" body that could give such a table: every entry gives
// the table at least 2 words for its 3 body words, and the body ends in two
// 0xFFFF words. A body any larger is refused from its size field alone.
constexpr std::uint32_t kMaxImapBodyBytes =
    2 * (kImapEntryWords * kMaxMidiMappingWords / 2 + 2);
constexpr int kPrioBodyBytes = 10;

// One "IMAP" entry as the file holds it.
struct ImapEntry {
  std::uint8_t key0 = 0;
  std::uint8_t key1 = 0;
  std::uint8_t pageIndex = 0;  // a bank has pages 0 and 1 only
  std::uint16_t offset = 0;
};

enum class ImapListFault {
  kNone,
  kProgramListNotEnded,  // no 0xFFFF ends the ProgramList inside the body
  kSecondListNotEnded,   // no 0xFFFF ends the SecondList inside the body
};

struct ImapListCounts {
  int programCount = 0;
  int secondCount = 0;
  ImapListFault fault = ImapListFault::kNone;
  // Index of the word after the SecondList's 0xFFFF, or where the counting
  // ran out of body words.
  std::size_t endWord = 0;
};

struct ImapLists {
  std::vector<ImapEntry> programList;
  std::vector<ImapEntry> secondList;
};

// The new slot's record, as the "PRIO" body gives it.
struct PrioRecord {
  std::uint32_t prioFirst = 0;
  std::uint32_t prioSecond = 0;
  std::uint16_t priority = 0;  // BankPriority
};

// The working record of the merge.
struct MidiMapEntry {
  std::uint8_t key0 = 0;
  std::uint8_t key1 = 0;
  std::uint8_t pageRef = 0;  // 2 * slot + page index, 0..15
  std::uint16_t offset = 0;  // entry offset + page address low 16 bits
};

// The four lists of one rebuild; each vector's size is its count.
struct MidiMapLists {
  std::vector<MidiMapEntry> programMain;
  std::vector<MidiMapEntry> programDisplaced;
  std::vector<MidiMapEntry> secondMain;
  std::vector<MidiMapEntry> secondDisplaced;
};

// The body's bytes as little-endian words; an odd last byte belongs to no
// word.
std::vector<std::uint16_t> DecodeImapBody(std::span<const std::uint8_t> body);

ImapEntry DecodeImapEntry(std::uint16_t word0, std::uint16_t word1,
                          std::uint16_t word2);

// Counts the two lists, never reading past the body. A list whose 0xFFFF
// does not come inside the body (an entry cut by the body's end included) is
// a fault, which the caller reports; the counts then hold the entries seen.
ImapListCounts CountImapLists(std::span<const std::uint16_t> imapWords);

// The entries of both lists: `programCount` entries from word 0, then
// `secondCount` entries after the word that ends the ProgramList. Entries
// that the words do not hold in full are left out.
ImapLists DecodeImapLists(std::span<const std::uint16_t> imapWords,
                          int programCount, int secondCount);

// Empty unless the body is exactly 10 bytes.
std::optional<PrioRecord> DecodePrioBody(std::span<const std::uint8_t> body);

// 404 + 2 * programCount + 3 * secondCount: the table's room (midiWords).
int MidiMappingWords(int programCount, int secondCount);

// Merges one entry into a main list and its displaced list. The record
// already in `main` with the same key stays when its bank's priority
// (banks' third field of slot pageRef / 2) is greater than `priority`;
// otherwise (equal or smaller) it is displaced and the new record takes its
// place. Returns false, changing nothing, when a pageRef (the new one or a
// listed one) names no slot (16 or more).
bool MergeMidiMapEntry(std::vector<MidiMapEntry>& main,
                       std::vector<MidiMapEntry>& displaced, std::uint8_t key0,
                       std::uint8_t key1, std::uint16_t entryOffset,
                       std::uint16_t pageStartLow, std::uint8_t pageRef,
                       const SoundBankDefinition& banks,
                       std::uint16_t priority);

// -1, 0 or 1: by key0, then key1, unsigned; pageRef and offset take no part.
int CompareMidiMapKeys(const MidiMapEntry& a, const MidiMapEntry& b);

// Writes word 0 and words 17 onward from the sorted lists; words 1..16 are
// not touched. Records with key0 of 128 or more are not written. The table
// is first grown, with zero words, if the lists need more room than it has.
void BuildMidiMapping(std::vector<std::uint16_t>& table,
                      const MidiMapLists& lists, std::uint16_t baseLow);

// Builds the whole table: MidiMappingWords(programCount, secondCount) words,
// word 0 = N, to be written at `tableAddress`. The slot's two page words get
// the upper 16 bits of parameterPageAddresses; the other fourteen page words
// are 0, since the table refers to the new bank's pages alone.
// It cannot fail, and reads nothing out of bounds whatever it is given:
// entries whose page index is not 0 or 1 (which the load refuses before it
// gets here) are left out of the table, as are entries beyond imapWords; a
// slot outside 0..7 gives a table with no entries and no page words.
std::vector<std::uint16_t> RebuildMidiMapping(
    std::span<const std::uint16_t> imapWords, int programCount, int secondCount,
    const ParameterPageAddresses& parameterPageAddresses, int slot,
    const SoundBankDefinition& banks, std::uint16_t priority,
    CardAddress tableAddress);

}  // namespace kestrun

#endif  // KESTRUN_BANK_MIDI_MAPPING_H_
