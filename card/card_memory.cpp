#include "card/card_memory.h"

#include <algorithm>

namespace kestrun {
namespace {


// A run that starts inside a page and ends beyond it. A run from offset 0
// never does: it is at most kMaxTransferWords long.
bool CrossesPageEnd(std::uint16_t offset, std::uint32_t count) {
  return offset != 0 && std::uint32_t{offset} + count > kPageWords;
}

// The card's page count: the upper half of the memory size that the first
// entry of the memory mapping table holds (words 1 and 2 of the table, low
// word first). False when it cannot be read.
bool ReadPageCount(CardConnection& card, std::uint32_t* pageCount) {
  const CardAddress table = GetMemMapAddress(card);
  if (table == kNoCardAddress) return false;
  const CardAddress sizeField = table + 1;
  std::uint16_t size[2] = {0, 0};
  if (ReadCardWordsAt(card, sizeField, size, 2) != kTransferDone) {
    return false;
  }
  *pageCount = size[1];
  return true;
}

}  // namespace

std::uint16_t ReadCardWords(CardConnection& card, std::uint16_t* destination,
                            std::uint16_t page, std::uint16_t offset,
                            std::uint32_t count) {
  if (count == 0) return kTransferDone;
  if (count > kMaxTransferWords) return kTransferRefused;
  if (CrossesPageEnd(offset, count)) return kTransferBadRun;
  if (!ReadCardMemory(card, page, offset, destination, count)) {
    return kTransferFailed;
  }
  return kTransferDone;
}

std::uint16_t WriteCardWords(CardConnection& card, const std::uint16_t* source,
                             std::uint16_t page, std::uint16_t offset,
                             std::uint32_t count) {
  if (count == 0) return kTransferDone;
  // Fetched on every call: the card, not this code, knows its memory size.
  std::uint32_t pageCount = 0;
  if (!ReadPageCount(card, &pageCount)) return kTransferBadRun;
  if (page >= pageCount) return kTransferRefused;
  if (count > kMaxTransferWords) return kTransferRefused;

  if (CrossesPageEnd(offset, count)) {
    const std::uint32_t first = kPageWords - offset;
    if (!WriteCardMemory(card, page, offset, source, first)) {
      return kTransferFailed;
    }
    const std::uint32_t nextPage = std::uint32_t{page} + 1;
    if (nextPage >= pageCount) return kTransferRefused;  // first part stays
    if (!WriteCardMemory(card, static_cast<std::uint16_t>(nextPage), 0,
                         source + first, count - first)) {
      return kTransferFailed;
    }
    return kTransferDone;
  }

  if (!WriteCardMemory(card, page, offset, source, count)) {
    return kTransferFailed;
  }
  return kTransferDone;
}

bool ReadCardRun(CardConnection& card, CardAddress at, std::uint32_t count,
                 std::uint16_t* words) {
  return ForEachTransfer(
      at, count, [&](CardAddress piece, std::uint32_t done, std::uint32_t n) {
        return ReadCardWordsAt(card, piece, words + done, n) == kTransferDone;
      });
}

bool WriteCardRun(CardConnection& card, CardAddress at, std::uint32_t count,
                  const std::uint16_t* words) {
  for (std::uint32_t done = 0; done < count; done += kMaxTransferWords) {
    const std::uint32_t n = std::min(count - done, kMaxTransferWords);
    if (WriteCardWordsAt(card, at + done, words + done, n) != kTransferDone) {
      return false;
    }
  }
  return true;
}

}  // namespace kestrun
