// The card as its synthesizer reads it: MemMapAdd and the memory size from
// the card, the memory mapping table and the eight bank slots from the
// control area at MemMapAdd, and the blocks the table describes. Read
// through CardWords (tools/check/card_words.h): from an image opened for
// viewing, reading leaves no trace on the card; through the driver, the card
// records the read calls as any others.
//
// Control area at MemMapAdd, in words:
//   0..191    memory mapping table: 64 entries of 3 words (type, address low
//             word, address high word); entry 0 holds the memory size, the
//             entries from 1 up to the end marker (type 0xFFFF) are blocks in
//             ascending address order, each running up to the next entry's
//             address, the last up to the memory size of entry 0
//   192..231  bank slots: 8 records of 5 words (prioFirst low, high;
//             prioSecond low, high; priority); a nonzero prioFirst marks a
//             slot that holds a bank
// Block types: 0 memory size, 1 free, 3 control area, 4 MIDI mapping table,
// 5 the 512-word reserve after it, 0xFFFF end marker; low byte 0x10 a
// parameter page of the bank in the slot of the high byte; low byte 0x11 a
// sample piece, the high byte the low 8 bits of piece * 16 + slot; any other
// type an occupied block (the card's ROM sound set is 0x0002).
//
// Thread rules: plain records and functions; the card passed in is read
// by the calling thread only.
#ifndef KESTRUN_TOOLS_CHECK_CARD_VIEW_H_
#define KESTRUN_TOOLS_CHECK_CARD_VIEW_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/check/card_words.h"

namespace kestrun::check {

// The checker's own word of the card's layout, written from what the
// synthesizer reads and on purpose not taken from the loader (bank/): a
// verify that shared the loader's sizes would agree with the loader's
// mistakes. Its library does not link the loader, so that no bank/ header
// can be included here.
constexpr int kEntries = 64;
constexpr int kSlots = 8;
constexpr std::uint32_t kTableWords = 192;
constexpr std::uint32_t kControlWords = 232;
constexpr std::uint32_t kReserveWords = 512;
constexpr std::uint32_t kPageWords = 0x10000;
constexpr std::uint32_t kUnitWords = 0x40000;  // one sample piece

enum : std::uint16_t {
  kTypeMemorySize = 0x0000,
  kTypeFree = 0x0001,
  kTypeControlArea = 0x0003,
  kTypeMidiMapping = 0x0004,
  kTypeMidiReserve = 0x0005,
  kTypeEnd = 0xFFFF,
};
constexpr std::uint8_t kParameterLow = 0x10;
constexpr std::uint8_t kSampleLow = 0x11;

inline bool IsParameterType(std::uint16_t type) {
  return (type & 0xFF) == kParameterLow;
}
inline bool IsSampleType(std::uint16_t type) {
  return (type & 0xFF) == kSampleLow;
}
// The slot a parameter or sample block belongs to (may be 8 or more in a
// damaged table).
inline int SlotOfType(std::uint16_t type) {
  return IsSampleType(type) ? (type >> 8) & 0x0F : type >> 8;
}
// Sample pieces k and k + 16 share a kind word: the class is k mod 16.
inline int SampleClassOfType(std::uint16_t type) { return type >> 12; }
inline std::uint16_t SampleType(int piece, int slot) {
  return static_cast<std::uint16_t>((((piece * 16 + slot) & 0xFF) << 8) |
                                    kSampleLow);
}
inline std::uint16_t ParameterType(int slot) {
  return static_cast<std::uint16_t>((slot << 8) | kParameterLow);
}

// One block of the table: entry `index`, from `start` up to `end`.
struct TableBlock {
  int index = 0;
  std::uint16_t type = 0;
  std::uint32_t start = 0;
  std::int64_t end = 0;  // the next entry's address, or entry 0's for the last
  std::int64_t length() const { return end - start; }
};

struct SlotRecord {
  std::uint32_t prioFirst = 0;
  std::uint32_t prioSecond = 0;
  std::uint16_t priority = 0;
  bool used() const { return prioFirst != 0; }
};

struct CardView {
  std::uint32_t memorySize = 0;  // words of card memory
  std::uint32_t memMapAdd = 0;   // what GetMemMapAddress reports
  // False when the control area at MemMapAdd does not fit in memory; nothing
  // else is read then.
  bool controlAreaInMemory = false;
  std::array<std::uint16_t, kTableWords> tableWords{};
  std::array<SlotRecord, kSlots> slots{};
  int endMarker = -1;  // index of the first entry of type 0xFFFF, or -1
  std::vector<TableBlock> blocks;  // entries 1 up to the end marker
  // The block whose address is MemMapAdd, or -1.
  int controlBlock = -1;  // index into `blocks`

  std::uint16_t EntryType(int entry) const { return tableWords[3 * entry]; }
  std::uint32_t EntryAddress(int entry) const {
    return tableWords[3 * entry + 1] |
           (static_cast<std::uint32_t>(tableWords[3 * entry + 2]) << 16);
  }
  // The block after the control area's, or null.
  const TableBlock* BlockAfterControl(int step) const {
    if (controlBlock < 0) return nullptr;
    std::size_t i = static_cast<std::size_t>(controlBlock + step);
    return i < blocks.size() ? &blocks[i] : nullptr;
  }
};

CardView ReadCardView(const CardWords& card);

// A parameter page of a slot as the table places it.
struct PageSpan {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  int entry = 0;  // the table entry that holds it
};

// Where a slot's parameter pages lie. A bank has page 0 of 0x10000 words on
// a whole page when its parameter data needs two pages, and page 1 after it
// in upload order; two pages side by side share one table entry. When both
// pages are whole pages the table cannot say which is which, so both ways are
// offered.
struct PageLayout {
  std::array<std::optional<PageSpan>, 2> pages;
};
struct PageLayouts {
  std::vector<PageLayout> options;  // one or two ways; none when inconsistent
  std::string problem;              // why there is none
  int problemEntry = -1;            // the entry it concerns, or -1
};
PageLayouts ParameterPageLayouts(const CardView& view, int slot);

// A slot's sample blocks cut at the boundaries of 0x40000-word units: since
// no block crosses such a boundary, each part is one sample piece, and every
// full piece is a whole aligned unit.
struct SampleSegment {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  int entry = 0;
  int pieceClass = 0;  // piece index mod 16
};
std::vector<SampleSegment> SampleSegments(const CardView& view, int slot);

}  // namespace kestrun::check

#endif  // KESTRUN_TOOLS_CHECK_CARD_VIEW_H_
