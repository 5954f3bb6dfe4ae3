/*
 * Holds the tool's format helpers and the planning of a load. PlanLoad takes the chunk bodies a
 * scan found, refuses what cannot be cut at all, leaves the cutting to CutBankBlocks and turns its
 * result into blocks plus a sentence on why planning stopped. The byte helpers build each value
 * byte by byte, so the file's little-endian order holds on any host.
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

std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Get32(const std::uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted left
  // by 24 would not fit.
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

LoadPlan PlanLoad(std::optional<BodySpan> samp, std::optional<BodySpan> para,
                  int slot) {
  LoadPlan plan;
  // This return and the one for a missing PARA leave plan.blocks empty, even when a SAMP body was
  // given.
  if (samp && SamplePiecesOf(samp->size) > kSamplePieces) {
    plan.failure = FormatText(
        "the sample data needs %llu pieces; a bank holds at most %d",
        static_cast<unsigned long long>(SamplePiecesOf(samp->size)),
        kSamplePieces);
    return plan;
  }
  if (!para) {
    plan.failure = "there is no PARA chunk";
    return plan;
  }
  const BlockCuts cuts = CutBankBlocks(samp, *para, slot);
  // The blocks are copied before the refusal is looked at, so a plan can hold both the blocks
  // CutBankBlocks returned and a failure.
  for (const BlockCut& cut : cuts.blocks) {
    PlannedBlock b;
    b.what = (cut.kind & 0xFF) == kSampleKind ? PlannedBlock::kSample
                                              : PlannedBlock::kParameter;
    b.index = cut.index;
    b.fileOffset = cut.fileOffset;
    b.words = cut.words;
    b.kind = cut.kind;
    plan.blocks.push_back(b);
  }
  switch (cuts.refusal) {
    case BlockCutRefusal::kNone:
    case BlockCutRefusal::kTooManySamplePieces:  // told above
      break;
    case BlockCutRefusal::kNoParameterWord:
      plan.failure = "the PARA chunk holds no parameter word";
      break;
    case BlockCutRefusal::kTooManyParameterPages:
      plan.failure = "the parameter data needs more than 2 pages";
      break;
  }
  return plan;
}

}  // namespace kestrun::banktool
