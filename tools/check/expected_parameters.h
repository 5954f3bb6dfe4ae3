// What a bank's parameter pages must hold on the card: the words of its
// "PARA" data with every "RLOC" entry applied for where the pages and the
// sample pieces landed. Computed here from the relocation rules themselves,
// apart from the loader, so that a fault in the loader's relocation shows as
// a difference instead of being repeated.
//
// "RLOC" body: 6-byte records, u32 little-endian byte offset in the bank file
// of the first word an entry concerns, u8 kind, u8 unused. With w the
// entry's word in its page, p[] the page's words, base the low 16 bits of the
// page's card address, and A the card address of the sample piece last named
// by a Ma2Page entry (0 for a piece the bank does not have):
//   0 BlockOffset  p[w] += base
//   1 Ma2Page      the piece index is bits 6-12 of p[w+2];
//                  p[w+2] = (p[w+2] & 0xE03F) + ((A >> 18) << 6)
//   2 Ma2Loop      t = p[w] * 0x1000 + (p[w+1] >> 4) + ((A & 0x3FFFF) << 10);
//                  p[w] = bits 12-27 of t, p[w+1] = bits 0-11 of t << 4 | 1
//   3 MbPhiEnd     t = p[w] + (p[w+1] << 16) + ((A & 0x3FFFF) << 14);
//                  p[w] = low word of t, p[w+1] = high word
// all modulo the width of the words written; other kinds are ignored. Kinds
// 1, 2, 3, 3 come as a group in that order. Entries apply in chunk order,
// the piece index carrying from one group to the next, starting at piece 0
// as in a fresh loader process.
//
// Thread rules: a plain function over caller-owned values.
#ifndef KESTRUN_TOOLS_CHECK_EXPECTED_PARAMETERS_H_
#define KESTRUN_TOOLS_CHECK_EXPECTED_PARAMETERS_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrun::check {

struct RelocationRecord {
  std::uint32_t offset = 0;  // byte offset in the bank file
  std::uint8_t kind = 0;
};

// Decodes a "RLOC" body; a last record cut short is left out.
std::vector<RelocationRecord> DecodeRelocations(
    const std::vector<std::uint8_t>& body);

struct ParameterPageData {
  std::uint64_t fileOffset = 0;      // of the page's first word
  std::uint32_t length = 0;          // words the load plans for the page
  std::uint32_t cardAddress = 0;     // where it landed
  std::vector<std::uint16_t> words;  // as the file holds them (may be fewer)
};

// A fault of the bank that keeps it from loading as it stands, by record.
struct RelocationProblem {
  int record = 0;  // index in the "RLOC" body
  std::string message;
};

struct ExpectedParameters {
  std::array<std::vector<std::uint16_t>, 2> words;
  // For each word, the record that rewrote it last, or -1.
  std::array<std::vector<std::int32_t>, 2> rewrittenBy;
  std::vector<RelocationProblem> problems;
  bool ascending = true;  // offsets never decrease in chunk order
};

// Applies `records` to the pages. `samplePieces[k]` is the card address of
// sample piece k, 0 where the bank has none; `pieceCount` is how many the
// bank has.
ExpectedParameters RelocateParameters(
    const std::array<ParameterPageData, 2>& pages, int pageCount,
    const std::vector<RelocationRecord>& records,
    const std::array<std::uint32_t, 128>& samplePieces, int pieceCount);

}  // namespace kestrun::check

#endif  // KESTRUN_TOOLS_CHECK_EXPECTED_PARAMETERS_H_
