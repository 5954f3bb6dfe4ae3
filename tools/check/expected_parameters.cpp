/*
 * Applies relocation records to copies of the parameter pages and notes which record last changed
 * each word. Records act in list order on the same copies, so a later one sees what an earlier one
 * wrote. Two values carry from record to record and across pages: how far the current group has
 * come, and the piece last named by a Ma2Page. A faulty record is reported and not applied, except
 * that a Ma2Page naming an unknown piece still is.
 */
#include "tools/check/expected_parameters.h"

#include "platform/format_text.h"

namespace kestrun::check {

std::vector<RelocationRecord> DecodeRelocations(
    const std::vector<std::uint8_t>& body) {
  std::vector<RelocationRecord> records;
  records.reserve(body.size() / 6);
  for (std::size_t at = 0; at + 6 <= body.size(); at += 6) {
    RelocationRecord r;
    // Each byte is widened before its shift; a high byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    r.offset = static_cast<std::uint32_t>(body[at]) |
               (static_cast<std::uint32_t>(body[at + 1]) << 8) |
               (static_cast<std::uint32_t>(body[at + 2]) << 16) |
               (static_cast<std::uint32_t>(body[at + 3]) << 24);
    r.kind = body[at + 4];
    records.push_back(r);
  }
  return records;
}

namespace {

constexpr std::uint8_t kBlockOffset = 0;
constexpr std::uint8_t kMa2Page = 1;
constexpr std::uint8_t kMa2Loop = 2;
constexpr std::uint8_t kMbPhiEnd = 3;

const char* KindName(std::uint8_t kind) {
  switch (kind) {
    case kBlockOffset:
      return "BlockOffset";
    case kMa2Page:
      return "Ma2Page";
    case kMa2Loop:
      return "Ma2Loop";
    case kMbPhiEnd:
      return "MbPhiEnd";
  }
  return "ignored";
}

}  // namespace

ExpectedParameters RelocateParameters(
    const std::array<ParameterPageData, 2>& pages, int pageCount,
    const std::vector<RelocationRecord>& records,
    const std::array<std::uint32_t, 128>& samplePieces, int pieceCount) {
  ExpectedParameters out;
  for (int j = 0; j < pageCount; ++j) {
    out.words[j] = pages[j].words;
    out.rewrittenBy[j].assign(pages[j].words.size(), -1);
  }
  // The group's progress: 0 none open, 1 after Ma2Page, 2 after Ma2Loop, 3 after the first
  // MbPhiEnd; the second returns it to 0. A group still open when the records end is not reported.
  int state = 0;
  int pieceIndex = 0;
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RelocationRecord& r = records[i];
    if (i > 0 && r.offset < previous) out.ascending = false;
    previous = r.offset;
    // Ignored kinds still count for `ascending`, but leave the group state and the piece index
    // alone.
    if (r.kind > kMbPhiEnd) continue;
    int j = -1;
    for (int k = 0; k < pageCount; ++k) {
      if (r.offset >= pages[k].fileOffset &&
          r.offset < pages[k].fileOffset + 2 * std::uint64_t{pages[k].length})
        j = k;
    }
    if (j < 0) continue;  // no parameter page holds it: the load never sees it
    const int record = static_cast<int>(i);
    auto problem = [&](std::string message) {
      out.problems.push_back({record, std::move(message)});
    };
    std::vector<std::uint16_t>& p = out.words[j];
    std::vector<std::int32_t>& by = out.rewrittenBy[j];
    const std::uint64_t w = (r.offset - pages[j].fileOffset) / 2;
    // The last word the record touches, so one comparison covers the whole record. A Ma2Page on
    // word 1 of a 3-word page reaches word 3 and is out of bounds.
    const std::uint64_t lastWord = r.kind == kMa2Page       ? w + 2
                                   : r.kind == kBlockOffset ? w
                                                            : w + 1;
    // The state tests come before the bounds test for Ma2Page and Ma2Loop,
    // after it for MbPhiEnd, as the loader takes them.
    if (r.kind == kMa2Page && state != 0) {
      problem("Ma2Page while a group is still open");
      state = 0;
      continue;
    }
    if (r.kind == kMa2Loop && state != 1) {
      problem("Ma2Loop that does not follow a Ma2Page");
      state = 0;
      continue;
    }
    if (lastWord >= pages[j].length) {
      problem(FormatText("%s runs past the end of parameter page %d",
                         KindName(r.kind), j));
      continue;
    }
    // The planned page may be longer than the words the file holds. A record in that gap still
    // moves the group on, but rewrites nothing.
    const bool inFile = lastWord < p.size();
    const std::uint32_t a = samplePieces[pieceIndex];
    switch (r.kind) {
      case kBlockOffset:
        if (inFile) {
          p[w] = static_cast<std::uint16_t>(p[w] +
                                            (pages[j].cardAddress & 0xFFFF));
          by[w] = record;
        }
        break;
      case kMa2Page: {
        state = 1;
        if (!inFile) break;
        // Read before the rewrite below, which replaces these bits with the piece's unit number.
        // Seven bits cannot index past the 128 entries.
        pieceIndex = (p[w + 2] >> 6) & 0x7F;
        if (pieceIndex >= pieceCount)
          problem(FormatText("Ma2Page names sample piece %d; the bank has %d",
                             pieceIndex, pieceCount));
        std::uint32_t named = samplePieces[pieceIndex];
        p[w + 2] = static_cast<std::uint16_t>((p[w + 2] & 0xE03F) +
                                              ((named >> 18) << 6));
        by[w + 2] = record;
        break;
      }
      case kMa2Loop: {
        if (inFile && (p[w + 1] & 1) == 0) {
          problem("Ma2Loop whose second word has bit 0 clear");
          state = 0;
          break;
        }
        state = 2;
        if (!inFile) break;
        // The two words hold a 28-bit value above 4 low bits. With 0x0001, 0x2341 and a piece
        // offset of 0x10, t is 0x1234 + 0x4000 = 0x5234, written back as 0x0005, 0x2341. Bits 1 to
        // 3 of the second word are not kept.
        std::uint32_t t = p[w] * 0x1000u + (p[w + 1] >> 4);
        t += (a & 0x3FFFF) << 10;
        p[w] = static_cast<std::uint16_t>(t >> 12);
        p[w + 1] = static_cast<std::uint16_t>(((t & 0xFFF) << 4) | 1);
        by[w] = by[w + 1] = record;
        break;
      }
      case kMbPhiEnd: {
        if (state == 2) {
          state = 3;
        } else if (state == 3) {
          state = 0;
        } else {
          problem("MbPhiEnd that does not follow a Ma2Loop");
          state = 0;
          break;
        }
        if (!inFile) break;
        // Low word first, and the sum wraps at 32 bits: 0xFFFFFFFF plus an offset of 0x10 shifted
        // to 0x40000 gives 0x0003FFFF.
        std::uint32_t t = p[w] + (static_cast<std::uint32_t>(p[w + 1]) << 16);
        t += (a & 0x3FFFF) << 14;
        p[w] = static_cast<std::uint16_t>(t);
        p[w + 1] = static_cast<std::uint16_t>(t >> 16);
        by[w] = by[w + 1] = record;
        break;
      }
    }
  }
  return out;
}

}  // namespace kestrun::check
