/*
 * Edits the card's memory map in place: it finds and closes gaps in the entry list, reserves the
 * control area, and enters a block whose place has been chosen. An entry holds a type and a first
 * address but no length, so a block reaches to the next entry's address, and moving one address
 * resizes two neighbours. The code therefore relies on ascending addresses, on entry 0 giving the
 * memory size and on an end marker closing the list. A place from ChooseBlockPlace goes to
 * RecordPlacedBlock, which must happen before the next free list is built.
 */
#include "bank/memory_table.h"

#include "bank/free_space.h"

namespace kestrun {
namespace {

// Must stay in step with kPageSize: it clears the low 16 bits, the offset within a page of 0x10000
// words.
constexpr CardAddress kPageMask = 0xFFFF0000u;

// Addresses and lengths in the table compare as signed 32-bit numbers; the
// sums are taken in 64 bits so that no comparison wraps.
std::int64_t Signed(CardAddress a) { return static_cast<std::int32_t>(a); }

void CopyEntry(MemoryMappingTable& table, int to, int from) {
  table.setType(to, table.type(from));
  table.setAddress(to, table.address(from));
}

}  // namespace

int FindEndMarker(const MemoryMappingTable& table) {
  for (int i = 0; i < kTableEntries; ++i) {
    if (table.type(i) == kEndOfTable) return i;
  }
  return -1;
}

// The last block has no successor, so it ends at the memory size held in entry 0. The address
// stored beside the end marker is not used.
CardAddress BlockEnd(const MemoryMappingTable& table, int index) {
  if (index + 1 >= kTableEntries || table.type(index + 1) == kEndOfTable) {
    return table.address(0);
  }
  return table.address(index + 1);
}

bool InsertEntry(MemoryMappingTable& table, int index, std::uint16_t type,
                 CardAddress address, ErrorReporter& errors) {
  const int end = FindEndMarker(table);
  // The shift moves the marker up one entry, so a marker in the last entry means the table is
  // full.
  if (end < 0 || end >= kTableEntries - 1) {
    errors.ReportError(
        "No more available bloc in memory blck table. Can't add new bloc.");
    return false;
  }
  // Entry 0 can't be displaced; an index equal to the marker's appends the new entry just before
  // it.
  if (index < 1 || index > end) {
    ReportErrorf(errors,
                 "Can't add a block at entry %d of the memory mapping table, "
                 "its end is at entry %d",
                 index, end);
    return false;
  }
  // Runs from the marker downwards so that each entry is copied before it is overwritten.
  for (int i = end; i >= index; --i) CopyEntry(table, i + 1, i);
  table.setType(index, type);
  table.setAddress(index, address);
  return true;
}

void RemoveEntry(MemoryMappingTable& table, int index) {
  int end = FindEndMarker(table);
  // Without a marker the whole table is shifted, and the last entry keeps its old content.
  if (end < 0) end = kTableEntries - 1;
  if (index < 0 || index >= end) return;
  for (int i = index; i < end; ++i) CopyEntry(table, i, i + 1);
}

CardAddress AllocateControlArea(MemoryMappingTable& table,
                                std::int32_t midiWords, ErrorReporter& errors) {
  const std::int64_t need = static_cast<std::int64_t>(midiWords) +
                            kControlAreaOverheadWords;
  int chosen = -1;
  bool split = false;
  CardAddress boundary = 0;
  for (int i = 1; i < kTableEntries - 1; ++i) {
    const std::uint16_t type = table.type(i);
    if (type == kEndOfTable) break;
    if (type != kFree) continue;
    const CardAddress c = table.address(i);
    const CardAddress n = BlockEnd(table, i);
    const CardAddress b = (c & kPageMask) + kPageSize;
    std::int64_t space;
    bool splitHere = false;
    if ((c & kPageMask) == (n & kPageMask)) {
      space = Signed(n) - Signed(c);
    } else {
      space = Signed(b) - Signed(c);
      // Example: with a free block 0x1F000 to 0x30000 and a need of 0x2000, only 0x1000 words lie
      // before the boundary 0x20000, so the 0x10000 words after it are tried.
      if (space < need) {
        space = Signed(n) - Signed(b);
        splitHere = true;
      }
    }
    if (space >= need) {
      chosen = i;
      split = splitHere;
      boundary = b;
      break;
    }
  }
  if (chosen < 0) {
    errors.ReportError(
        "Can't find a new space large enough for memory mapping Table");
    return kNoCardAddress;
  }

  int i = chosen;
  if (split) {
    // The head part up to the page boundary stays a free block of its own.
    if (!InsertEntry(table, i, kFree, table.address(i), errors)) {
      errors.ReportError("Can't insert midi map block");
      return kNoCardAddress;
    }
    ++i;
    table.setAddress(i, boundary);
  }

  const CardAddress start = table.address(i);
  // What is left of the free block after the room stays free, also when the
  // room was the head part of a block that goes on past its page boundary.
  const std::int64_t whole = Signed(BlockEnd(table, i)) - Signed(start);
  // The free entry moves up past the room, or goes when nothing is left. The three inserts below
  // then push any remainder up behind them, so the reserve ends at start + need.
  if (need < whole) {
    table.setAddress(i, start + static_cast<CardAddress>(need));
  } else {
    RemoveEntry(table, i);
  }

  const CardAddress midiMapping = start + kControlAreaWords;
  const CardAddress midiReserve = midiMapping +
                                  static_cast<CardAddress>(midiWords);
  if (!InsertEntry(table, i, kControlArea, start, errors) ||
      !InsertEntry(table, i + 1, kMidiMapping, midiMapping, errors) ||
      !InsertEntry(table, i + 2, kMidiReserve, midiReserve, errors)) {
    errors.ReportError("Can't insert midi map block");
    return kNoCardAddress;
  }
  return start;
}

bool RecordPlacedBlock(MemoryMappingTable& table, CardAddress address,
                       std::int32_t length, std::uint16_t kind,
                       ErrorReporter& errors) {
  int found = -1;
  for (int i = 1; i < kTableEntries; ++i) {
    if (table.type(i) == kEndOfTable ||
        Signed(table.address(i)) > Signed(address)) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    errors.ReportError("End of memory mapping Table (0xFFFF) not found");
    return false;
  }

  // The entry before the first one with a higher address is the block that contains `address`.
  const int h = found - 1;
  const std::int64_t end = Signed(BlockEnd(table, h));
  const std::int64_t blockEnd = Signed(address) + length;
  if (table.type(h) != kFree || length <= 0 || blockEnd > end) {
    errors.ReportError("BUG! The block in which we have added doesn't match!");
    return false;
  }

  const bool atStart = address == table.address(h);
  const bool atEnd = blockEnd == end;
  const CardAddress after = address + static_cast<CardAddress>(length);
  if (atStart && atEnd) {
    table.setType(h, kind);
  } else if (atStart) {
    // The free block now begins after the new block; the block before it
    // reaches over the new block when it is of the same kind.
    if (table.type(h - 1) != kind) {
      if (!InsertEntry(table, h, kind, address, errors)) return false;
      table.setAddress(h + 1, after);
    } else {
      table.setAddress(h, after);
    }
  } else if (atEnd) {
    // A following block of the same kind is extended downwards instead of gaining a second entry.
    if (table.type(h + 1) == kind) {
      table.setAddress(h + 1, address);
    } else if (!InsertEntry(table, h + 1, kind, address, errors)) {
      return false;
    }
  } else {
    // Entry h keeps the free head. For example, 0x40000 words at 0x40000 in a free block 0x12345
    // to 0xA8000 leave free entries at 0x12345 and 0x80000.
    if (!InsertEntry(table, h + 1, kind, address, errors) ||
        !InsertEntry(table, h + 2, kFree, after, errors)) {
      return false;
    }
  }
  return true;
}

}  // namespace kestrun
