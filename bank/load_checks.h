// Checks of a bank file's contents that the load makes before it writes
// anything to the card: faults that the load's own steps would otherwise
// carry onto the card without a word, leaving a card whose synthesizer
// reads the wrong object or sample data, or a bank slot that the next load
// takes as free.
//
//   - an "IMAP" entry whose offset lies outside its parameter page: the MIDI
//     mapping table would send the synthesizer past the page's data;
//   - a "PRIO" chunk whose first value is 0: the slot's record would say
//     "free", and the next load would take the slot and its blocks' kind;
//   - an "RLOC" Ma2Page entry whose parameter word names a sample piece the
//     bank does not have: the relocation would point at whatever card
//     address that piece's unused entry holds (0, the ROM sound set).
//
// An "IMAP" ProgramList entry for a program above 127 is not refused: the
// MIDI mapping table is written with the length it has (its word 0), its
// program pointers never lead to such an entry, and a MIDI program change
// cannot name it; the load reports "Midi mapping size not fit" and the
// synthesizer reads the table correctly.
//
// Each check returns the fault's message, which names the fault and its
// byte offset in the bank file (hexadecimal, 0x prefix), or nothing. The
// messages:
//   "Bad 'IMAP' Chunk: the entry at byte 0x%lx points at word 0x%x of
//    parameter page %d, which has 0x%x words"
//   "Bad 'PRIO' Chunk: its first value, at byte 0x%lx, is 0, which marks the
//    bank's slot as free for the next load"
//   "Bad 'RLOC' Chunk: the Ma2Page entry %zu names sample piece %d in the
//    parameter word at byte 0x%lx, but the bank has %d sample pieces"
//
// Thread rules: plain functions over caller-owned values, on the loader's
// worker thread.
#ifndef KESTRUN_BANK_LOAD_CHECKS_H_
#define KESTRUN_BANK_LOAD_CHECKS_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "bank/bank_block.h"
#include "bank/relocation.h"
#include "platform/error_report.h"

namespace kestrun {

// What the planning made of a bank: its sample pieces and parameter pages.
struct PlannedBankShape {
  int samplePieces = 0;
  int parameterPages = 0;
  std::array<std::int32_t, kParameterPages> pageWords{};
};

// The shape of the planned block list (sample pieces, then parameter pages).
PlannedBankShape ShapeOfPlannedBlocks(std::span<const BankBlock> blocks);

// Every entry of both "IMAP" lists against the words of its page. Entries
// for a page the bank does not have are left to the page checks.
// `imapBodyOffset` is the file offset of the "IMAP" body.
std::optional<std::string> CheckImapOffsets(
    std::span<const std::uint16_t> imapWords, int programCount, int secondCount,
    std::uint32_t imapBodyOffset, const PlannedBankShape& shape);

// The first value of a "PRIO" chunk of the right size. A missing or
// misshapen chunk is no fault here: the commit reports it. Moves the file
// position.
std::optional<std::string> CheckPrioFirstValue(std::FILE* file);

// The sample piece named by every Ma2Page entry that falls in a planned
// parameter block with its piece index word, read from `file` as the upload
// reads it (a word the file does not hold counts as 0). Entries that no
// block holds in full are left to the upload. Moves the file position.
std::optional<std::string> CheckMa2PagePieces(
    std::span<const RelocationEntry> entries, std::span<const BankBlock> blocks,
    std::FILE* file);

}  // namespace kestrun

#endif  // KESTRUN_BANK_LOAD_CHECKS_H_
