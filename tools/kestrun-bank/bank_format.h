// The bank file as the loader reads it, and the blocks a load plans from it.
// Plain constants and pure functions; safe from any thread.
//
// A bank file is a header-less run of chunks, little-endian throughout:
//   bytes 0-3  id, four ASCII characters, case counts
//   bytes 4-7  size, u32: the number of body bytes
//   bytes 8-   body; the next chunk follows at once, with no padding, so an
//              odd size puts the next chunk at an odd offset
// The loader walks the chunks from byte 0 and takes the first chunk with the
// id it wants; later chunks with the same id and unknown ids are skipped.
//
//   "IMAP" (required)  two lists of 3-word entries, each ended by the word
//          0xFFFF. Word 0 low byte: key 0 (in the first list the MIDI program,
//          0..127); word 1 low byte: key 1, high byte: parameter page index
//          (0 or 1); word 2: offset in words from the start of that page.
//   "PRIO" (required)  exactly 10 bytes: u32 first (nonzero, since a slot whose
//          first value is 0 counts as free), u32 second, u16 priority.
//   "SAMP" (optional)  sample words, cut into pieces of 0x80000 bytes; the
//          last piece holds the rest and reserves 16 words more.
//   "PARA" (required)  parameter words in one or two pages: when the data is
//          larger than 0x20000 bytes, page 0 is its first 0x20000 bytes and
//          page 1 the rest; more than 0x40000 bytes cannot be loaded.
//   "RLOC" (required)  6-byte records: u32 file offset of a PARA word, u8
//          kind (0..3; others are ignored), u8 unused. Kinds and the words
//          they rewrite, from the entry's word w:
//            0 BlockOffset  w        (the block's offset in its card page)
//            1 Ma2Page      w .. w+2 (bits 6-12 of w+2 name a sample piece)
//            2 Ma2Loop      w, w+1   (bit 0 of w+1 must be 1)
//            3 MbPhiEnd     w, w+1
//          Kinds 1-3 come in groups Ma2Page, Ma2Loop, MbPhiEnd, MbPhiEnd.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_BANK_FORMAT_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_BANK_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/bank_block.h"
#include "bank/block_planning.h"
#include "bank/card_tables.h"
#include "bank/midi_mapping.h"
#include "bank/relocation.h"
#include "bank/transfer_buffer.h"

namespace kestrun::banktool {

// The loader's own sizes and block arithmetic, so that what the tool shows
// and checks follows the loader: the sample piece and parameter page sizes,
// SamplePiecesOf, ParameterPagesOf and CutBankBlocks (bank/block_planning.h),
// the piece of the upload (kTransferWords, bank/transfer_buffer.h), the
// lists and sizes of the MIDI mapping table and the PRIO body
// (bank/midi_mapping.h), the bank slots (bank/card_tables.h) and the
// relocation records and their kinds (bank/relocation.h).
constexpr std::uint64_t kChunkHeaderBytes = 8;
constexpr std::uint64_t kMaxParameterBytes =
    std::uint64_t{kParameterPages} * kParameterPageBytes;
// The loader keeps room for this many second-list entries.
constexpr int kMaxSecondEntries = 80;

// Name of a relocation kind, or "ignored" for kinds above 3.
const char* RelocKindName(std::uint8_t kind);
// Words an entry of `kind` covers from its own word (0 for ignored kinds).
int RelocKindWords(std::uint8_t kind);

std::uint16_t Get16(const std::uint8_t* p);
std::uint32_t Get32(const std::uint8_t* p);
void Put16(std::uint8_t* p, std::uint16_t v);
void Put32(std::uint8_t* p, std::uint32_t v);

// One block that a load plans, in upload order.
struct PlannedBlock {
  enum What { kSample, kParameter } what = kSample;
  int index = 0;                 // sample piece or parameter page number
  std::uint64_t fileOffset = 0;  // first data byte
  std::uint64_t words = 0;
  std::uint16_t kind = 0;  // also its type in the card's table
};

struct LoadPlan {
  std::vector<PlannedBlock> blocks;
  std::string failure;  // why planning stops early; empty when it does not
};

// The blocks a load into `slot` plans for a bank whose SAMP body (if any)
// and PARA body (if any) lie where they are given, cut as the loader cuts
// them (CutBankBlocks): sample pieces first, then parameter pages.
LoadPlan PlanLoad(std::optional<BodySpan> samp, std::optional<BodySpan> para,
                  int slot);

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_BANK_FORMAT_H_
