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

namespace kestrun::banktool {

constexpr std::uint64_t kChunkHeaderBytes = 8;
constexpr std::uint64_t kSamplePieceBytes = 0x80000;
constexpr std::uint64_t kSamplePieceWords = 0x40000;
constexpr std::uint64_t kSampleTailWords = 16;
constexpr int kMaxSamplePieces = 128;
constexpr std::uint64_t kParameterPageBytes = 0x20000;
constexpr std::uint64_t kParameterPageWords = 0x10000;
constexpr std::uint64_t kMaxParameterBytes = 2 * kParameterPageBytes;
constexpr std::uint64_t kPrioBytes = 10;
constexpr std::uint64_t kRelocationEntryBytes = 6;
constexpr std::uint16_t kImapListEnd = 0xFFFF;
constexpr int kImapEntryWords = 3;
constexpr int kMaxPrograms = 128;
// The loader keeps room for this many second-list entries.
constexpr int kMaxSecondEntries = 80;
constexpr int kBankSlots = 8;
// Fixed part of the MIDI mapping table in words; each program entry adds 2,
// each second-list entry 3.
constexpr std::int64_t kMidiFixedWords = 404;
// The largest MIDI mapping table the card takes (one card write), and the
// largest IMAP body that could give it: every entry gives the table at least
// 2 words for its 3 body words, and the body ends in two end words. A larger
// IMAP chunk is refused from its size field alone, before its body is read.
constexpr std::int64_t kMaxMidiWords = 0x8000;
constexpr std::uint64_t kMaxImapBytes =
    2 * (kImapEntryWords * kMaxMidiWords / 2 + 2);
// The loader moves parameter data in pieces of this many words.
constexpr std::uint64_t kUploadPieceWords = 4096;

enum RelocKind : std::uint8_t {
  kBlockOffset = 0,
  kMa2Page = 1,
  kMa2Loop = 2,
  kMbPhiEnd = 3,
};

// Name of a relocation kind, or "ignored" for kinds above 3.
const char* RelocKindName(std::uint8_t kind);
// Words an entry of `kind` covers from its own word (0 for ignored kinds).
int RelocKindWords(std::uint8_t kind);

std::uint16_t Get16(const std::uint8_t* p);
std::uint32_t Get32(const std::uint8_t* p);
void Put16(std::uint8_t* p, std::uint16_t v);
void Put32(std::uint8_t* p, std::uint32_t v);

// The parameter pages that a PARA body of `size` bytes makes.
struct ParameterPages {
  int count = 0;  // 1 or 2 when loadable
  std::uint64_t words[2] = {0, 0};
  bool tooMany = false;  // more than 0x40000 bytes
};
ParameterPages PagesOf(std::uint64_t paraSize);

// Sample pieces that a SAMP body of `size` bytes makes (the last one always
// exists, even for size 0).
std::uint64_t SamplePiecesOf(std::uint64_t sampSize);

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
// and PARA body lie at the given offsets with the given sizes, as the
// loader's planning makes them: sample pieces first, then parameter pages.
struct BodyRef {
  std::uint64_t offset = 0;  // first body byte
  std::uint64_t size = 0;
};
LoadPlan PlanLoad(std::optional<BodyRef> samp, std::optional<BodyRef> para,
                  int slot);

// Size of the MIDI mapping table for the given list counts.
std::int64_t MidiWords(std::int64_t programCount, std::int64_t secondCount);

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_BANK_FORMAT_H_
