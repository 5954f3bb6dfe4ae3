// Parameter relocation: patches the words of a parameter piece that the bank
// file's "RLOC" chunk names, for where the parameter block and the bank's
// sample pieces have landed in card memory.
//
// Thread rules: the loader's worker thread only. RelocationState and
// RelocationPageIndex are process-wide values without a lock; a
// RelocationTable belongs to the one load that fills it.
//
// "RLOC" body: a sequence of 6-byte records, so its size is a multiple of 6.
//   bytes 0-3  offset  u32 little-endian: byte offset, from the start of the
//                      bank file, of the first word the entry concerns
//   byte  4    kind    0 BlockOffset, 1 Ma2Page, 2 Ma2Loop, 3 MbPhiEnd;
//                      any other value is ignored
//   byte  5            not read
//
// Kinds, with w the entry's word index in the piece, p[i] the piece's words
// and A = samplePieceAddresses[RelocationPageIndex]:
//   BlockOffset  p[w] += base (mod 0x10000)
//   Ma2Page      bits 6-12 of p[w+2] become RelocationPageIndex, then
//                p[w+2] = (p[w+2] & 0xE03F) + ((A >> 18) << 6) (mod 0x10000)
//   Ma2Loop      t = p[w] * 0x1000 + (p[w+1] >> 4) + ((A & 0x3FFFF) << 10);
//                p[w] = bits 12-27 of t, p[w+1] = (bits 0-11 of t) << 4 | 1
//   MbPhiEnd     t = p[w] + p[w+1] * 0x10000 + ((A & 0x3FFFF) << 14)
//                (mod 2^32); p[w] = low 16 bits, p[w+1] = high 16 bits
// Ma2Page, Ma2Loop and two MbPhiEnd come as a group in that order;
// RelocationState follows the group (0 none open, 1 page taken, 2 loop
// relocated, 3 first phi or end relocated) across pieces and blocks.
#ifndef KESTRUN_BANK_RELOCATION_H_
#define KESTRUN_BANK_RELOCATION_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bank/bank_block.h"
#include "platform/error_report.h"

namespace kestrun {

constexpr int kRelocationEntryBytes = 6;
constexpr int kRelocationBatchEntries = 300;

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

// The "RLOC" entries of one bank file, read once per load and reused for
// every piece. ApplyRelocations fills it at its first call for a file.
struct RelocationTable {
  std::FILE* file = nullptr;  // the file it was read from; null: not read
  std::vector<RelocationEntry> entries;  // in chunk order
  bool ascending = true;  // offsets never decrease in chunk order
};

// The two process-wide values; both are 0 when the program starts.
int RelocationState();      // 0..3
int RelocationPageIndex();  // 0..127
// Sets both back to 0, as at program start. Loads never call it: a group may
// span blocks, and the state carries over from one load to the next.
void ResetRelocationState();

// Seeks to `offset`, reads at most min(remaining, 300) whole records into
// `buffer`, subtracts the number read from `remaining`, adds 6 per record to
// `offset`, and returns that number. A file that ends early gives the whole
// records read so far; a failed seek gives 0.
int ReadRelocationBatch(RelocationEntry buffer[kRelocationBatchEntries],
                        long& offset, long& remaining, std::FILE* file);

// Looks up "RLOC" (reporting "Chunk %s not found in user bank" when it is
// missing) and reads all its entries into `table`. Returns false after
// reporting: "RLOC chunk size % 6 != 0" for a size that is not a multiple of
// 6, "Error in reading chunk RLOC" when the file ends inside the size field.
// A file that ends inside the body is no failure: the whole records read
// count. Moves the file position.
bool LoadRelocationTable(std::FILE* file, RelocationTable& table,
                         ErrorReporter& errors);

// Patches the first `words` words of `piece`, the data read from the bank
// file at block.fileOffset, in place. `base` is the low 16 bits of the
// block's cardAddress when its upload began. `table` is one RelocationTable
// per load: at the first call (or a call with another file) it is filled
// from `file` by LoadRelocationTable, afterwards the file is not read.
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
//   2  failed, already reported (the slot above 7, the "RLOC" chunk, or a
//      group out of order); wordsToSend = 0.
// Messages: "Free Block in ROM or snd bk nb too large." (slot above 7, before
// the chunk is looked up), those of LoadRelocationTable, and the four
// sequence messages, after each of which RelocationState is 0.
int ApplyRelocations(const BankBlock& block, std::uint16_t* piece, int words,
                     const SamplePieceAddresses& samplePieceAddresses,
                     std::FILE* file, std::uint16_t base,
                     ErrorReporter& errors, RelocationTable& table,
                     int& wordsToSend);

}  // namespace kestrun

#endif  // KESTRUN_BANK_RELOCATION_H_
