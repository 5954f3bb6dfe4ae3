#include "bank/free_space.h"

#include <algorithm>

#include "bank/memory_table.h"

namespace kestrun {
namespace {

CardAddress Page(CardAddress x) { return x & ~(kPageSize - 1); }
CardAddress Unit(CardAddress x) { return x & ~(kUnitSize - 1); }

std::int32_t Length(CardAddress from, CardAddress to) {
  return static_cast<std::int32_t>(to - from);
}

int FlagRank(const FreeSpan& s) {
  if (s.atFreeStart && s.atFreeEnd) return 0;
  if (s.atFreeStart) return 1;
  if (s.atFreeEnd) return 2;
  return 3;
}

// Adds the spans of the free block [c, d]. The block holds at least one word.
void AddFreeBlock(FreeSpaceList& list, CardAddress c, CardAddress d) {
  // [x, y) from the free block, flagged against its first and last word.
  auto add = [&](CardAddress x, CardAddress y) {
    list.Add(x, Length(x, y), c, d);
  };
  // A single page inside the first stretch never carries a flag.
  auto addPlainPage = [&](CardAddress x) {
    list.Add(x, static_cast<std::int32_t>(kPageSize), 0, 0);
  };
  // Runs of 2..pages whole pages that end at `off`.
  auto addRuns = [&](CardAddress off, int pages) {
    for (int k = 2; k <= pages; ++k) {
      add(off - static_cast<CardAddress>(k) * kPageSize, off);
    }
  };

  if (Page(c) == Page(d)) {
    add(c, d + 1);
    return;
  }
  const CardAddress lastPage = Page(d + 1);
  CardAddress off = Page(c) + kPageSize;
  add(c, off);  // head, up to the first page boundary

  // First stretch: up to the first unit boundary or the last page boundary.
  int pages = 0;
  while (off != lastPage && off % kUnitSize != 0) {
    addPlainPage(off);
    off += kPageSize;
    add(c, off);
    ++pages;
  }
  addRuns(off, pages);

  if (off % kUnitSize == 0) {
    // Every whole aligned unit.
    CardAddress unitEnd = off;
    while (unitEnd != Unit(d + 1)) {
      add(unitEnd, unitEnd + kUnitSize);
      unitEnd += kUnitSize;
    }
    // Last stretch: pages after the last unit boundary.
    off = unitEnd;
    pages = 0;
    while (off != lastPage) {
      add(off, off + kPageSize);
      off += kPageSize;
      add(unitEnd, off);
      ++pages;
    }
    addRuns(off, pages);
  }

  // Tail after the last page boundary.
  if (d > off) add(off, d + 1);
}

}  // namespace

void FreeSpaceList::Add(CardAddress start, std::int32_t length,
                        CardAddress freeFirst, CardAddress freeLast) {
  if (spans_.size() == spans_.capacity()) {
    spans_.reserve(spans_.capacity() + kGrowth);
  }
  FreeSpan span;
  span.start = start;
  span.length = length;
  span.atFreeStart = start == freeFirst;
  span.atFreeEnd = start + static_cast<CardAddress>(length) - 1 == freeLast;
  spans_.push_back(span);
}

std::optional<FreeSpaceList> BuildFreeSpaceList(const MemoryMappingTable& table,
                                                ErrorReporter& errors) {
  FreeSpaceList list;
  if (table.type(0) != kMemorySize) {
    errors.ReportError(
        "Error in Memory Block Definition, memory size type not found");
    return std::nullopt;
  }
  for (int i = 1; i < kTableEntries; ++i) {
    const std::uint16_t type = table.type(i);
    if (type == kEndOfTable) break;
    if (type != kFree) continue;
    const CardAddress c = table.address(i);
    const CardAddress next = BlockEnd(table, i);
    // A free entry whose successor does not lie after it holds no word;
    // cutting it would offer words that belong to other blocks.
    if (static_cast<std::int32_t>(c) < 0 ||
        static_cast<std::int32_t>(next) <= static_cast<std::int32_t>(c)) {
      continue;
    }
    AddFreeBlock(list, c, next - 1);
  }
  return list;
}

int CompareFreeSpans(const FreeSpan& a, const FreeSpan& b) {
  if (a.length != b.length) return a.length < b.length ? -1 : 1;
  return FlagRank(a) - FlagRank(b);
}

bool ChooseBlockPlace(FreeSpaceList& list, std::int32_t length,
                      CardAddress* address, ErrorReporter& errors) {
  std::vector<FreeSpan>& spans = list.spans();
  std::stable_sort(spans.begin(), spans.end(),
                   [](const FreeSpan& a, const FreeSpan& b) {
                     return CompareFreeSpans(a, b) < 0;
                   });
  for (const FreeSpan& span : spans) {
    if (span.length < length) continue;
    *address = span.atFreeStart
                   ? span.start
                   : span.start + static_cast<CardAddress>(span.length) -
                         static_cast<CardAddress>(length);
    return true;
  }
  errors.ReportError("Not enough free space on card");
  return false;
}

}  // namespace kestrun
