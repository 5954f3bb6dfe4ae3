// Editing operations on the host copy of the MemoryMappingTable: inserting
// and removing entries, making room for a moved control area with its MIDI
// mapping table, and recording a block that has been given a place in free
// memory. None of them talks to the card; the edited copy is written back by
// the bank load procedure once the upload has succeeded.
//
// Every failure is reported once through the given ErrorReporter and then
// returned as a value. A failed operation may leave the copy partly edited;
// the caller discards it.
//
// Thread rules: plain functions over a caller-owned table; the loader's worker
// thread is the only one that touches the table.
#ifndef KESTRUN_BANK_MEMORY_TABLE_H_
#define KESTRUN_BANK_MEMORY_TABLE_H_

#include <cstdint>

#include "bank/card_tables.h"
#include "card/driver.h"
#include "platform/error_report.h"

namespace kestrun {

// Words of a control area, its MIDI mapping table and the reserve after it,
// apart from the MIDI mapping table itself.
constexpr std::int32_t kControlAreaOverheadWords = kControlAreaWords +
                                                   kMidiReserveWords;  // 744

// Index of the end marker (the first entry of type kEndOfTable among the 64),
// or -1 when the table has none.
int FindEndMarker(const MemoryMappingTable& table);

// One past the last word of the block of entry `index`: the next entry's
// address, or the memory size (entry 0's address) when the next entry is the
// end marker or `index` is the last entry of the table.
CardAddress BlockEnd(const MemoryMappingTable& table, int index);

// Moves the entries from `index` up to and including the end marker one place
// up and stores {type, address} at `index`. False after reporting "No more
// available bloc in memory blck table. Can't add new bloc." when the end
// marker is missing or already at index 63; the table is then unchanged.
// An index outside 1..end marker is refused with a message of its own.
bool InsertEntry(MemoryMappingTable& table, int index, std::uint16_t type,
                 CardAddress address, ErrorReporter& errors);

// Moves the entries after `index`, up to and including the end marker, one
// place down over the removed entry. Entries beyond the end marker keep their
// contents. An index outside the used part of the table changes nothing.
void RemoveEntry(MemoryMappingTable& table, int index);

// Finds one free block with room for a control area, a MIDI mapping table of
// `midiWords` words and the 512-word reserve, either from the block's first
// word up to the end of its page or from a page boundary on, and records the
// ControlArea, MidiMapping and MidiReserve blocks there. Returns the new
// control area's address, or kNoCardAddress after reporting.
//
// The last free block runs up to the memory size of entry 0, as everywhere
// else, whatever the end marker's own address field holds. When the room is
// taken from the head of a block that goes on past the page boundary, the
// words past the boundary stay a free block.
CardAddress AllocateControlArea(MemoryMappingTable& table,
                                std::int32_t midiWords, ErrorReporter& errors);

// Marks `length` words at `address`, taken from one free block, with the
// block type `kind`, merging with a neighbour of the same kind where the block
// touches it. False after reporting when the table has no end marker, when
// the place is not inside one free block (or its length is not positive), or
// when an insertion fails.
bool RecordPlacedBlock(MemoryMappingTable& table, CardAddress address,
                       std::int32_t length, std::uint16_t kind,
                       ErrorReporter& errors);

}  // namespace kestrun

#endif  // KESTRUN_BANK_MEMORY_TABLE_H_
