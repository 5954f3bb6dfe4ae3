// Parameter relocation: patches the words of a parameter piece that the bank
// file's "RLOC" chunk names, for where the parameter block and the bank's
// sample pieces have landed in card memory.
//
// Thread rules: the loader's worker thread only. A RelocationTable and a
// RelocationGroup belong to the one load that fills them; nothing here is
// shared between loads.
//
// "RLOC" body: a sequence of 6-byte records, so its size is a multiple of 6.
//   bytes 0-3  offset  u32 little-endian: byte offset, from the start of the
//                      bank file, of the first word the entry concerns
//   byte  4    kind    0 BlockOffset, 1 Ma2Page, 2 Ma2Loop, 3 MbPhiEnd;
//                      any other value is ignored
//   byte  5            not read
//
// Kinds, with w the entry's word index in the piece, p[i] the piece's words
// and A = samplePieceAddresses[group.pageIndex]:
//   BlockOffset  p[w] += base (mod 0x10000)
//   Ma2Page      bits 6-12 of p[w+2] become group.pageIndex, then
//                p[w+2] = (p[w+2] & 0xE03F) + ((A >> 18) << 6) (mod 0x10000)
//   Ma2Loop      t = p[w] * 0x1000 + (p[w+1] >> 4) + ((A & 0x3FFFF) << 10);
//                p[w] = bits 12-27 of t, p[w+1] = (bits 0-11 of t) << 4 | 1
//   MbPhiEnd     t = p[w] + p[w+1] * 0x10000 + ((A & 0x3FFFF) << 14)
//                (mod 2^32); p[w] = low 16 bits, p[w+1] = high 16 bits
// Ma2Page, Ma2Loop and two MbPhiEnd come as a group in that order;
// group.state follows the group (0 none open, 1 page taken, 2 loop
// relocated, 3 first phi or end relocated) across the pieces and blocks of
// one load.
#ifndef KESTRUN_BANK_RELOCATION_H_
#define KESTRUN_BANK_RELOCATION_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bank/bank_block.h"
#include "platform/error_report.h"

namespace kestrun {

constexpr int kRelocationEntryBytes = 6;

enum RelocationKind : std::uint8_t {
  kBlockOffset = 0,
  kMa2Page = 1,
  kMa2Loop = 2,
  kMbPhiEnd = 3,
};

struct RelocationEntry {
  std::uint32_t offset = 0;  // byte offset in the bank file
  std::uint8_t kind = 0;
};

// Results of ApplyRelocations.
constexpr int kRelocationComplete = 0;  // every entry in the piece applied
constexpr int kRelocationCut = 1;       // an entry runs past the piece's end
constexpr int kRelocationFailed = 2;    // reported; the bank load ends

// The "RLOC" entries of one bank file, read once, by the load's preparation,
// and used for every parameter piece. A chunk that cannot be used is not
// reported when it is read: `fault` keeps its message, which ApplyRelocations
// reports at the first parameter piece, where the load needs the entries.
struct RelocationTable {
  std::vector<RelocationEntry> entries;  // in chunk order
  bool ascending = true;  // offsets never decrease in chunk order
  std::string fault;      // empty: the entries are there to use
};

// The relocation group open in one load. Both values start at 0 with the
// load; a group may span pieces and blocks, so the upload keeps one
// RelocationGroup for all of them.
struct RelocationGroup {
  int state = 0;      // 0..3
  int pageIndex = 0;  // 0..127
};

// Looks up "RLOC" and reads all its entries. Reports nothing; the table's
// `fault` is "Chunk RLOC not found in user bank" when the chunk is missing,
// "Error in reading chunk RLOC" when the file ends inside its size field and
// "RLOC chunk size % 6 != 0" for a size that is not a multiple of 6, each
// with no entries. A file that ends inside the body is no fault: the whole
// records read count. Moves the file position.
RelocationTable ReadRelocationTable(std::FILE* file);

// Patches the first `words` words of `piece`, the data read from the bank
// file at block.fileOffset, in place, with the entries of `table` that fall
// in it, following and updating `group`. `base` is the low 16 bits of the
// block's cardAddress when its upload began. The file is not read.
//
// Returns, and sets `wordsToSend` to the words of the piece that may be
// written to the card now:
//   0  every entry that falls in the piece has been applied; wordsToSend =
//      words (0 only for an empty piece, which is looked at all the same).
//   1  the entry at word w does not fit in the piece; wordsToSend = w, which
//      is words - 1 for every kind except a Ma2Page entry on the
//      second-to-last word (wordsToSend = words - 2), whose word must begin
//      the next piece so that the whole entry is applied there. The caller
//      writes wordsToSend words and starts the next piece at word
//      wordsToSend, reading it again from the file.
//      wordsToSend == 0 means the entry runs past the end of the block
//      itself: no later piece can hold it and sending nothing makes no
//      progress, so the caller must end the load in failure, with its own
//      message (nothing has been reported).
//   2  failed, already reported (the slot above 7, the table's fault, or a
//      group out of order); wordsToSend = 0.
// Messages: "Free Block in ROM or snd bk nb too large." (slot above 7, before
// the table's fault), the table's fault, and the four sequence messages,
// after each of which group.state is 0.
int ApplyRelocations(const BankBlock& block, std::uint16_t* piece, int words,
                     const SamplePieceAddresses& samplePieceAddresses,
                     std::uint16_t base, const RelocationTable& table,
                     RelocationGroup& group, ErrorReporter& errors,
                     int& wordsToSend);

}  // namespace kestrun

#endif  // KESTRUN_BANK_RELOCATION_H_
