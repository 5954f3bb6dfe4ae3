/*
 * Turns chunk sizes and raw bytes into the numbers a load works with. The byte helpers convert
 * little-endian values, the size helpers cut sample and parameter bodies into pieces and pages,
 * and PlanLoad joins those results into a list of blocks with file offsets, word counts and kinds.
 * Nothing here opens a file or keeps state, so offsets and sizes are taken as given.
 */
#include "tools/kestrun-bank/bank_format.h"

#include "platform/format_text.h"

namespace kestrun::banktool {

const char* RelocKindName(std::uint8_t kind) {
  switch (kind) {
    case kBlockOffset:
      return "BlockOffset";
    case kMa2Page:
      return "Ma2Page";
    case kMa2Loop:
      return "Ma2Loop";
    case kMbPhiEnd:
      return "MbPhiEnd";
    default:
      return "ignored";
  }
}

int RelocKindWords(std::uint8_t kind) {
  switch (kind) {
    case kBlockOffset:
      return 1;
    case kMa2Page:
      return 3;
    case kMa2Loop:
    case kMbPhiEnd:
      return 2;
    default:
      return 0;
  }
}

// Built from single bytes, so p may have any alignment and the host byte order does not matter;
// chunks can start at odd offsets.
std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

ParameterPages PagesOf(std::uint64_t paraSize) {
  ParameterPages pages;
  // Exactly 0x20000 bytes stay on one page; 0x20006 bytes give a full page 0 and 3 words on page
  // 1. Halving drops an odd last byte.
  if (paraSize > kParameterPageBytes) {
    pages.count = 2;
    pages.words[0] = kParameterPageWords;
    const std::uint64_t rest = paraSize - kParameterPageBytes;
    pages.words[1] = rest / 2;
    pages.tooMany = rest > kParameterPageBytes;
  } else {
    pages.count = 1;
    pages.words[0] = paraSize / 2;
  }
  return pages;
}

std::uint64_t SamplePiecesOf(std::uint64_t sampSize) {
  // A whole multiple still gets one more piece: 0x80000 bytes make 2, the second without data.
  return sampSize / kSamplePieceBytes + 1;
}

std::int64_t MidiWords(std::int64_t programCount, std::int64_t secondCount) {
  return kMidiFixedWords + 2 * programCount + 3 * secondCount;
}

LoadPlan PlanLoad(std::optional<BodyRef> samp, std::optional<BodyRef> para,
                  int slot) {
  LoadPlan plan;
  const auto slotByte = static_cast<std::uint16_t>(slot & 0xFF);
  if (samp) {
    const std::uint64_t pieces = SamplePiecesOf(samp->size);
    if (pieces > kMaxSamplePieces) {
      plan.failure = FormatText(
          "the sample data needs %llu pieces; a bank holds at most %d",
          static_cast<unsigned long long>(pieces), kMaxSamplePieces);
      return plan;
    }
  }
  if (!para) {
    plan.failure = "there is no PARA chunk";
    return plan;
  }
  if (para->size < 2) {
    plan.failure = "the PARA chunk holds no parameter word";
    return plan;
  }
  if (samp) {
    const std::uint64_t full = samp->size / kSamplePieceBytes;
    for (std::uint64_t k = 0; k <= full; ++k) {
      PlannedBlock b;
      b.what = PlannedBlock::kSample;
      b.index = static_cast<int>(k);
      b.fileOffset = samp->offset + k * kSamplePieceBytes;
      // For 0x80006 bytes, piece 0 has 0x40000 words and piece 1 has 6 / 2 + 16 = 19.
      b.words = k < full
                    ? kSamplePieceWords
                    : (samp->size % kSamplePieceBytes) / 2 + kSampleTailWords;
      // The high byte is piece number times 16 plus slot, cut to 8 bits: piece 1 in slot 2 gives
      // 0x1211, and piece 16 repeats the value of piece 0.
      b.kind = static_cast<std::uint16_t>((((k * 16 + slotByte) & 0xFF) << 8) |
                                          0x11);
      plan.blocks.push_back(b);
    }
  }
  const ParameterPages pages = PagesOf(para->size);
  const auto paraKind = static_cast<std::uint16_t>((slotByte << 8) | 0x10);
  for (int page = 0; page < pages.count; ++page) {
    // Blocks planned so far stay in the list, so a plan with a failure can still hold sample
    // pieces and page 0.
    if (page == 1 && pages.tooMany) {
      plan.failure = "the parameter data needs more than 2 pages";
      break;
    }
    PlannedBlock b;
    b.what = PlannedBlock::kParameter;
    b.index = page;
    b.fileOffset = para->offset + page * kParameterPageBytes;
    b.words = pages.words[page];
    b.kind = paraKind;
    plan.blocks.push_back(b);
  }
  return plan;
}

}  // namespace kestrun::banktool
