// Free space and block placement. Every free block of the MemoryMappingTable
// is offered as candidate spans cut along the card's 64K-word pages and its
// 0x40000-word units, so that no block ever crosses a unit boundary, a block
// of a whole unit lands on an aligned unit and a block of a whole page on a
// page. The shortest span that holds a block takes it: at the span's start
// when the span begins its free block, otherwise at the span's end.
//
// A FreeSpaceList serves one placement: it is built from the table as the
// blocks placed before have left it, searched once, and dropped.
//
// Thread rules: plain values; used by the loader's worker thread only.
#ifndef KESTRUN_BANK_FREE_SPACE_H_
#define KESTRUN_BANK_FREE_SPACE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bank/card_tables.h"
#include "card/driver.h"
#include "platform/error_report.h"

namespace kestrun {

constexpr CardAddress kPageSize = 0x10000;  // words in one page
constexpr CardAddress kUnitSize = 0x40000;  // words in one unit of 4 pages

// One candidate place for a block.
struct FreeSpan {
  CardAddress start = 0;     // first word
  std::int32_t length = 0;   // words
  bool atFreeStart = false;  // begins at the first word of its free block
  bool atFreeEnd = false;    // ends at the last word of its free block

  bool operator==(const FreeSpan&) const = default;
};

// The candidate spans of one placement, in the order they were added.
class FreeSpaceList {
 public:
  static constexpr std::size_t kGrowth = 100;  // spans added per growth step

  FreeSpaceList() { spans_.reserve(kGrowth); }

  // Appends [start, start + length). `freeFirst` and `freeLast` are the first
  // and last word of the free block the span comes from: the span's flags
  // say whether it begins at the one or ends at the other.
  void Add(CardAddress start, std::int32_t length, CardAddress freeFirst,
           CardAddress freeLast);

  const std::vector<FreeSpan>& spans() const { return spans_; }
  std::vector<FreeSpan>& spans() { return spans_; }
  std::size_t count() const { return spans_.size(); }
  std::size_t capacity() const { return spans_.capacity(); }

 private:
  std::vector<FreeSpan> spans_;
};

// The spans of every free block of the table. Empty after reporting "Error in
// Memory Block Definition, memory size type not found" when entry 0 is not
// the memory size. A free block that holds no word (its next entry does not
// lie after it) or lies at a negative address offers nothing.
std::optional<FreeSpaceList> BuildFreeSpaceList(const MemoryMappingTable& table,
                                                ErrorReporter& errors);

// Negative, zero or positive as `a` sorts before, with or after `b`: shorter
// spans first; among equal lengths, both flags set, then atFreeStart only,
// then atFreeEnd only, then neither.
int CompareFreeSpans(const FreeSpan& a, const FreeSpan& b);

// Sorts the list (spans that compare equal keep the order they were added in)
// and places a block of `length` words in the first span that holds it,
// storing its card address in `*address`. False after reporting "Not enough
// free space on card" when no span is long enough; `*address` is then
// unchanged.
bool ChooseBlockPlace(FreeSpaceList& list, std::int32_t length,
                      CardAddress* address, ErrorReporter& errors);

}  // namespace kestrun

#endif  // KESTRUN_BANK_FREE_SPACE_H_
