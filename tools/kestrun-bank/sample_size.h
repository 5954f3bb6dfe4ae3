// What sample data a card can load, told by the loader's own cut of the bank
// (bank/block_planning.h) and by the room of the card's 64-entry memory
// table. `check` reports a bank that no card can load, `synth` refuses to
// make one, and `plan` says why its load fails.
//
//   - The last sample piece holds the rest of the data and 16 words more;
//     when that is longer than one unit of 0x40000 words no free span of any
//     card holds it, so every load fails with "Not enough free space on
//     card", even on an empty card.
//   - Every sample piece and parameter page is recorded in the memory table,
//     and a load that finds no entry left fails with "No more available bloc
//     in memory blck table. Can't add new bloc." (TableRoom below).
//
// Thread rules: plain functions.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_SAMPLE_SIZE_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_SAMPLE_SIZE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace kestrun::banktool {

// Nothing when sample data of `sampleBytes` bytes can be placed; otherwise
// why not, as a sentence without a final full stop: the last piece's length,
// the unit it must fit in, the load's message and the nearest loadable sizes.
std::optional<std::string> UnloadableSampleSize(std::uint64_t sampleBytes);

// The table entries a bank's blocks take.
//
// The table has 64 entries, and the end marker must lie among them, so at
// most 63 entries come before it: entry 0, the memory size, and 62 blocks.
// Once a bank is loaded, every card's table also keeps the control area,
// the MIDI mapping table after it and the 512-word reserve after that:
// three more, which leaves kBankEntries (59) for the bank's blocks.
//
// Each block is recorded in an entry of its own unless it comes to lie
// right beside a block of the same kind word, which then reaches over it.
// Of one bank's blocks only three can: the second parameter page beside the
// first, and the last sample piece beside the whole piece 16 places before
// it (piece k and piece k + 16 share a kind word); whole pieces fill the
// free units in order, so the pieces between two of one kind word take the
// units between them. The second page is the last block placed: when it
// joins the first, the free block it was cut from keeps its rest, an entry
// of its own, so that join saves nothing. The last piece's join can save
// one, when the block it was cut from is filled by the parameter pages
// after it. Hence at most kBankEntries + 1 blocks (60) when the bank has 16
// whole pieces or more, else kBankEntries: a bank with more loads on no
// card.
//
// A factory card (kestrun-card init) keeps six entries once a bank is on it
// (memory size, the sound set in ROM, control area, MIDI mapping table,
// reserve, end marker) and offers its free memory as one block: the sample
// pieces are cut out of it from the top down, and the first parameter page,
// on a whole page inside what they leave, leaves free memory on both of its
// sides, two entries more. So a factory card of any size holds at most
// kFactoryBlocks (56) blocks of a bank.
constexpr int kBankEntries = 59;
constexpr int kFactoryBlocks = 56;

struct TableRoom {
  std::uint64_t blocks = 0;        // sample pieces and parameter pages
  std::uint64_t samplePieces = 0;  // whole pieces and the last one
  int parameterPages = 0;
  std::uint64_t mostBlocks = 0;    // the most blocks any card's table holds
  // The most bytes of sample data that can load beside these parameter
  // pages on any card, and on a factory card.
  std::uint64_t mostSampleBytes = 0;
  std::uint64_t mostFactorySampleBytes = 0;

  bool FitsAnyCard() const { return blocks <= mostBlocks; }
  bool FitsAFactoryCard() const { return blocks <= kFactoryBlocks; }
};

// The room a bank with `sampleBytes` of sample data (nothing: no "SAMP"
// chunk) and `parameterBytes` of parameter data takes.
TableRoom TableRoomOf(std::optional<std::uint64_t> sampleBytes,
                      std::uint64_t parameterBytes);

// The fault of a bank that fits no card's table, and the warning of one
// that fits no factory card: a sentence each without a final full stop,
// with the number of blocks, the bound and the largest sample size that
// can load. Nothing when it fits.
std::optional<std::string> TableRoomFault(const TableRoom& room);
std::optional<std::string> TableRoomWarning(const TableRoom& room);

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_SAMPLE_SIZE_H_
