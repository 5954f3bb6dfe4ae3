/*
 * Turns the raw bytes of an "IMAP" body into the finished word table that a bank load writes to
 * the card. The bytes become words, the words are counted as two lists, and those counts both size
 * the table and tell the decoder where each list starts, so counting has to come first.
 * RebuildMidiMapping then drives the rest: it decodes the entries, merges each one into a main or
 * a displaced list, sorts the four lists and lays them out. The layout step walks the program
 * lists once with cursors that only go forward, so it depends on that sort. Nothing is kept
 * between calls.
 */
#include "bank/midi_mapping.h"

#include <algorithm>
#include <climits>

#include "emulator/little_endian.h"

namespace kestrun {
namespace {

// Two page references for each slot, so a pageRef below this limit gives a valid slot when halved.
constexpr int kPageReferences = 2 * kBankSlots;

// Appends one record's words in the table's list form: 3 words with key0
// for the second lists, 2 words without it for the program sub-lists.
void PutRecord(std::vector<std::uint16_t>& table, std::size_t& i,
               const MidiMapEntry& e, bool withKey0) {
  if (withKey0) table[i++] = e.key0;
  // The page reference fills the high byte and key1 the low byte: pageRef 7 with key1 60 gives 7 *
  // 256 + 60 = 1852, or 0x073C.
  table[i++] = static_cast<std::uint16_t>(e.pageRef * 256 + e.key1);
  table[i++] = e.offset;
}

// Must count exactly what BuildMidiMapping writes, because PutRecord stores without a bounds
// check. Program records with key0 of 128 or more are left out here since no sub-list takes them;
// second-list records count whatever their key0.
std::size_t WordsNeeded(const MidiMapLists& lists) {
  auto programRecords = [](const std::vector<MidiMapEntry>& list) {
    return static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(), [](const MidiMapEntry& e) {
          return e.key0 < kMidiPrograms;
        }));
  };
  return kMidiMappingFixedWords +
         3 * (lists.secondMain.size() + lists.secondDisplaced.size()) +
         2 * (programRecords(lists.programMain) +
              programRecords(lists.programDisplaced));
}

// std::sort is not stable, so displaced records with equal keys may end up in either order. A main
// list filled by MergeMidiMapEntry has no equal keys.
void SortByKey(std::vector<MidiMapEntry>& list) {
  std::sort(list.begin(), list.end(),
            [](const MidiMapEntry& a, const MidiMapEntry& b) {
              return CompareMidiMapKeys(a, b) < 0;
            });
}

}  // namespace

std::vector<std::uint16_t> DecodeImapBody(std::span<const std::uint8_t> body) {
  std::vector<std::uint16_t> words(body.size() / 2);
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = GetLe16(&body[2 * i]);
  }
  return words;
}

ImapEntry DecodeImapEntry(std::uint16_t word0, std::uint16_t word1,
                          std::uint16_t word2) {
  ImapEntry entry;
  entry.key0 = static_cast<std::uint8_t>(word0 & 0xFF);
  entry.key1 = static_cast<std::uint8_t>(word1 & 0xFF);
  entry.pageIndex = static_cast<std::uint8_t>(word1 >> 8);
  entry.offset = word2;
  return entry;
}

ImapListCounts CountImapLists(std::span<const std::uint16_t> imapWords) {
  ImapListCounts counts;
  std::size_t at = 0;
  // Advances the shared position `at`, so the second call goes on right after the first list's end
  // word. Only the first word of each entry is tested, which lets an offset of 0xFFFF pass as
  // data.
  auto countList = [&](int& count) {
    while (at < imapWords.size() && imapWords[at] != kImapListEnd) {
      at += kImapEntryWords;
      ++count;
    }
    if (at >= imapWords.size()) return false;
    ++at;  // the 0xFFFF
    return true;
  };
  if (!countList(counts.programCount)) {
    counts.fault = ImapListFault::kProgramListNotEnded;
  } else if (!countList(counts.secondCount)) {
    counts.fault = ImapListFault::kSecondListNotEnded;
  }
  // A cut entry can carry `at` past the end: with 5 words and no end word it goes 0, 3, 6, counts
  // 2 entries, and is brought back to 5 here.
  counts.endWord = std::min(at, imapWords.size());
  return counts;
}

ImapLists DecodeImapLists(std::span<const std::uint16_t> imapWords,
                          int programCount, int secondCount) {
  ImapLists lists;
  auto decodeList = [&](std::size_t start, int count,
                        std::vector<ImapEntry>& out) {
    for (int k = 0; k < count; ++k) {
      const std::size_t at = start + static_cast<std::size_t>(k) * 3;
      if (at + kImapEntryWords > imapWords.size()) break;
      out.push_back(
          DecodeImapEntry(imapWords[at], imapWords[at + 1], imapWords[at + 2]));
    }
  };
  // Negative counts become 0 before they are converted to std::size_t, where they would turn into
  // huge values.
  programCount = std::max(programCount, 0);
  secondCount = std::max(secondCount, 0);
  // The reservation is bounded by the words present, so an oversized count cannot force a large
  // allocation.
  lists.programList.reserve(
      std::min<std::size_t>(programCount, imapWords.size() / 3));
  lists.secondList.reserve(
      std::min<std::size_t>(secondCount, imapWords.size() / 3));
  decodeList(0, programCount, lists.programList);
  // The SecondList starts after the word that ends the ProgramList.
  decodeList(static_cast<std::size_t>(programCount) * 3 + 1, secondCount,
             lists.secondList);
  return lists;
}

std::optional<PrioRecord> DecodePrioBody(std::span<const std::uint8_t> body) {
  // The fixed offsets read below rely on this exact size.
  if (body.size() != kPrioBodyBytes) return std::nullopt;
  PrioRecord record;
  record.prioFirst = GetLe32(&body[0]);
  record.prioSecond = GetLe32(&body[4]);
  record.priority = GetLe16(&body[8]);
  return record;
}

int MidiMappingWords(int programCount, int secondCount) {
  // The sum is made in long long and capped at INT_MAX, so large counts cannot overflow. With 10
  // program and 4 second entries it is 404 + 20 + 12 = 436.
  const long long words = kMidiMappingFixedWords +
                          2LL * std::max(programCount, 0) +
                          3LL * std::max(secondCount, 0);
  return static_cast<int>(std::min<long long>(words, INT_MAX));
}

bool MergeMidiMapEntry(std::vector<MidiMapEntry>& main,
                       std::vector<MidiMapEntry>& displaced, std::uint8_t key0,
                       std::uint8_t key1, std::uint16_t entryOffset,
                       std::uint16_t pageStartLow, std::uint8_t pageRef,
                       const SoundBankDefinition& banks,
                       std::uint16_t priority) {
  if (pageRef >= kPageReferences) return false;
  const MidiMapEntry record{
      key0, key1, pageRef,
      static_cast<std::uint16_t>(entryOffset + pageStartLow)};
  auto listed =
      std::find_if(main.begin(), main.end(), [&](const MidiMapEntry& e) {
        return e.key0 == key0 && e.key1 == key1;
      });
  if (listed == main.end()) {
    main.push_back(record);
    return true;
  }
  // Checked before the priority lookup, which needs a slot below kBankSlots.
  if (listed->pageRef >= kPageReferences) return false;
  // Halving the page reference gives the slot, so 6 and 7 both mean slot 3. Under
  // RebuildMidiMapping the lists start empty and take one slot's entries, so this compares that
  // slot's priority in `banks` with the `priority` argument.
  if (banks.priority(listed->pageRef / 2) > priority) {
    displaced.push_back(record);
  } else {
    // The old record is copied out before it is overwritten; `main` does not grow here, so
    // `listed` stays valid.
    displaced.push_back(*listed);
    *listed = record;
  }
  return true;
}

int CompareMidiMapKeys(const MidiMapEntry& a, const MidiMapEntry& b) {
  if (a.key0 != b.key0) return a.key0 < b.key0 ? -1 : 1;
  if (a.key1 != b.key1) return a.key1 < b.key1 ? -1 : 1;
  return 0;
}

void BuildMidiMapping(std::vector<std::uint16_t>& table,
                      const MidiMapLists& lists, std::uint16_t baseLow) {
  const std::size_t needed = WordsNeeded(lists);
  if (table.size() < needed) table.resize(needed, 0);

  std::size_t i = kMidiSecondListStart;
  for (const MidiMapEntry& e : lists.secondMain) PutRecord(table, i, e, true);
  table[i++] = kImapListEnd;
  for (const MidiMapEntry& e : lists.secondDisplaced) {
    PutRecord(table, i, e, true);
  }
  table[i++] = kImapListEnd;
  table[i++] = kImapListEnd;

  std::size_t l = 0;
  std::size_t m = 0;
  for (int p = 0; p < kMidiPrograms; ++p) {
    // With empty lists the first sub-list starts at word 148, so a baseLow of 0x1000 gives 0x1094
    // for program 0 and 0x1096 for program 1, each empty program taking two end words.
    table[kMidiProgramPointers + p] = static_cast<std::uint16_t>(baseLow + i);
    // The cursor stops at the first record of another program, so an unsorted list would leave
    // records unwritten. Keys of 128 or more sort last and are never reached.
    for (; l < lists.programMain.size() && lists.programMain[l].key0 == p;
         ++l) {
      PutRecord(table, i, lists.programMain[l], false);
    }
    table[i++] = kImapListEnd;
    for (; m < lists.programDisplaced.size() &&
           lists.programDisplaced[m].key0 == p;
         ++m) {
      PutRecord(table, i, lists.programDisplaced[m], false);
    }
    table[i++] = kImapListEnd;
  }
  // Counts the words written, which can be fewer than table.size() when the table came in larger
  // than needed.
  table[0] = static_cast<std::uint16_t>(i);
}

std::vector<std::uint16_t> RebuildMidiMapping(
    std::span<const std::uint16_t> imapWords, int programCount, int secondCount,
    const ParameterPageAddresses& parameterPageAddresses, int slot,
    const SoundBankDefinition& banks, std::uint16_t priority,
    CardAddress tableAddress) {
  std::vector<std::uint16_t> table(
      static_cast<std::size_t>(MidiMappingWords(programCount, secondCount)), 0);
  MidiMapLists lists;
  // Guards both the page references and the page word indexes below, which are computed from the
  // slot.
  const bool slotValid = slot >= 0 && slot < kBankSlots;
  if (slotValid) {
    const ImapLists entries =
        DecodeImapLists(imapWords, programCount, secondCount);
    auto mergeAll = [&](const std::vector<ImapEntry>& from,
                        std::vector<MidiMapEntry>& main,
                        std::vector<MidiMapEntry>& displaced) {
      main.reserve(from.size());
      displaced.reserve(from.size());
      for (const ImapEntry& e : from) {
        // A bank has two parameter pages; any other index names nothing.
        if (e.pageIndex >= kParameterPages) continue;
        const std::uint16_t pageStartLow =
            OffsetOf(parameterPageAddresses[e.pageIndex]);
        // Slot 3 with page 1 gives 7. A valid slot and page index keep this within 0..15, so the
        // merge below cannot refuse the entry and its result needs no check.
        const auto pageRef = static_cast<std::uint8_t>(e.pageIndex + 2 * slot);
        MergeMidiMapEntry(main, displaced, e.key0, e.key1, e.offset,
                          pageStartLow, pageRef, banks, priority);
      }
    };
    mergeAll(entries.programList, lists.programMain, lists.programDisplaced);
    mergeAll(entries.secondList, lists.secondMain, lists.secondDisplaced);

    table[kMidiPageWordsStart + 2 * slot] = PageOf(parameterPageAddresses[0]);
    table[kMidiPageWordsStart + 2 * slot + 1] =
        PageOf(parameterPageAddresses[1]);
  }
  // Sorting waits until merging is done, since a merge can still replace records in a main list.
  SortByKey(lists.programMain);
  SortByKey(lists.programDisplaced);
  SortByKey(lists.secondMain);
  SortByKey(lists.secondDisplaced);
  BuildMidiMapping(table, lists, static_cast<std::uint16_t>(tableAddress));
  return table;
}

}  // namespace kestrun
