/*
 * Turns the raw words of the control area into blocks and slot records, then works out from the
 * blocks where a slot's parameter pages and sample pieces lie. The card is read only in
 * ReadCardView; the two functions after it work from the finished view alone. Nothing is reported
 * here: an inconsistency shows as an end marker or control block of -1, or as a problem text with
 * its table entry, for the caller to act on.
 */
#include "tools/check/card_view.h"

#include <algorithm>

namespace kestrun::check {

// Fills the view in stages and returns early when one cannot go on, leaving later fields at their
// defaults: without an end marker the slots are set but `blocks` stays empty. The results of the
// reads are not looked at, so card.failed() tells whether the view is the card's.
CardView ReadCardView(const CardWords& card) {
  CardView view;
  view.memorySize = card.memorySize();
  view.memMapAdd = card.memMapAdd();
  view.controlAreaInMemory = card.Contains(view.memMapAdd, kControlWords);
  if (!view.controlAreaInMemory) return view;

  card.ReadWords(view.memMapAdd, kTableWords, view.tableWords.data());
  std::array<std::uint16_t, kControlWords - kTableWords> bankWords{};
  card.ReadWords(view.memMapAdd + kTableWords, bankWords.size(),
                 bankWords.data());
  for (int s = 0; s < kSlots; ++s) {
    const std::uint16_t* r = bankWords.data() + 5 * s;
    view.slots[s].prioFirst = r[0] | (static_cast<std::uint32_t>(r[1]) << 16);
    view.slots[s].prioSecond = r[2] | (static_cast<std::uint32_t>(r[3]) << 16);
    view.slots[s].priority = r[4];
  }

  for (int i = 1; i < kEntries; ++i) {
    if (view.EntryType(i) == kTypeEnd) {
      view.endMarker = i;
      break;
    }
  }
  if (view.endMarker < 0) return view;
  for (int i = 1; i < view.endMarker; ++i) {
    TableBlock block;
    block.index = i;
    block.type = view.EntryType(i);
    block.start = view.EntryAddress(i);
    // Addresses out of order give a negative length, which the 64-bit end can express: a block at
    // 0x50000 before an entry at 0x40000 has length -0x10000. The last block ends at the size the
    // table states, not at card.memorySize().
    block.end = i + 1 == view.endMarker ? view.EntryAddress(0)
                                        : view.EntryAddress(i + 1);
    view.blocks.push_back(block);
  }
  for (std::size_t b = 0; b < view.blocks.size(); ++b) {
    if (view.blocks[b].start == view.memMapAdd) {
      view.controlBlock = static_cast<int>(b);
      break;
    }
  }
  return view;
}

namespace {

bool PageAligned(std::uint32_t address) { return (address & 0xFFFF) == 0; }

PageSpan Span(std::uint32_t start, std::int64_t length, int entry) {
  return PageSpan{start, static_cast<std::uint32_t>(length), entry};
}

}  // namespace

PageLayouts ParameterPageLayouts(const CardView& view, int slot) {
  PageLayouts result;
  std::vector<const TableBlock*> pages;
  std::int64_t total = 0;
  for (const TableBlock& block : view.blocks) {
    // Empty and backward blocks are skipped, so the lengths that Span later narrows to 32 bits are
    // positive.
    if (block.type == ParameterType(slot) && block.length() > 0) {
      pages.push_back(&block);
      total += block.length();
    }
  }
  if (pages.empty()) {
    result.problem = "no parameter page block";
    return result;
  }
  if (pages.size() > 2) {
    result.problem = "more than two parameter page blocks";
    result.problemEntry = pages[2]->index;
    return result;
  }
  if (total > 2 * std::int64_t{kPageWords}) {
    result.problem = "parameter page blocks of more than two pages";
    result.problemEntry = pages.back()->index;
    return result;
  }
  if (pages.size() == 1) {
    const TableBlock& b = *pages[0];
    if (total <= kPageWords) {
      PageLayout one;
      one.pages[0] = Span(b.start, total, b.index);
      result.options.push_back(one);
      return result;
    }
    // Two pages side by side in one entry: page 0 is the whole page at
    // either end.
    std::int64_t rest = total - kPageWords;
    // A block from 0x30000 to 0x44000 matches here: page 0 at 0x30000, page 1 at 0x40000 with
    // 0x4000 words. One from 0x3C000 to 0x50000 matches only the test below: page 0 at 0x40000,
    // page 1 at 0x3C000.
    if (PageAligned(b.start)) {
      PageLayout first;
      first.pages[0] = Span(b.start, kPageWords, b.index);
      first.pages[1] = Span(b.start + kPageWords, rest, b.index);
      result.options.push_back(first);
    }
    std::uint32_t lastPage = static_cast<std::uint32_t>(b.end - kPageWords);
    // Both ends are whole pages only when page 1 is a whole page too.
    if (PageAligned(lastPage)) {
      PageLayout second;
      second.pages[0] = Span(lastPage, kPageWords, b.index);
      second.pages[1] = Span(b.start, rest, b.index);
      result.options.push_back(second);
    }
    if (result.options.empty()) {
      result.problem = "two parameter pages in one block, neither a whole page";
      result.problemEntry = b.index;
    }
    return result;
  }
  // Two entries: page 0 is a whole page; page 1 is the other.
  for (int first = 0; first < 2; ++first) {
    const TableBlock& p0 = *pages[first];
    const TableBlock& p1 = *pages[1 - first];
    // Both rounds succeed when both blocks are whole pages, which gives two options. Page 1 needs
    // no length test: the total is at most two pages and page 0 takes one.
    if (p0.length() == kPageWords && PageAligned(p0.start)) {
      PageLayout layout;
      layout.pages[0] = Span(p0.start, p0.length(), p0.index);
      layout.pages[1] = Span(p1.start, p1.length(), p1.index);
      result.options.push_back(layout);
    }
  }
  if (result.options.empty()) {
    result.problem = "two parameter page blocks, neither a whole page";
    result.problemEntry = pages[0]->index;
  }
  return result;
}

std::vector<SampleSegment> SampleSegments(const CardView& view, int slot) {
  std::vector<SampleSegment> segments;
  for (const TableBlock& block : view.blocks) {
    if (!IsSampleType(block.type) || SlotOfType(block.type) != slot) continue;
    std::int64_t at = block.start;
    while (at < block.end) {
      // The first boundary above `at`, even when `at` lies on one. A block from 0x50000 to 0x90000
      // is cut at 0x80000 into 0x30000 and 0x10000 words. The sum is 64-bit because the boundary
      // above the highest addresses is 0x100000000.
      std::int64_t unitEnd = (at / kUnitWords + 1) * std::int64_t{kUnitWords};
      std::int64_t stop = std::min(block.end, unitEnd);
      segments.push_back(SampleSegment{
          static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(stop - at),
          block.index, SampleClassOfType(block.type)});
      at = stop;
    }
  }
  return segments;
}

}  // namespace kestrun::check
