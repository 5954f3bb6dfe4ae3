#include "tools/kestrun-bank/bank_synth.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bank/bank_load_context.h"
#include "bank/bank_load_test_fixture.h"
#include "bank/relocation.h"
#include "card/card_rig.h"
#include "platform/file.h"
#include "platform/recording_reporter.h"
#include "tools/kestrun-bank/bank_format.h"
#include "tools/kestrun-bank/bank_scan.h"

namespace kestrun::banktool {
namespace {

namespace fs = std::filesystem;

struct Sizes {
  const char* name;
  SynthOptions options;
};

// The seed should differ between cases: it identifies the case in traces and names the temporary
// bank file.
SynthOptions Make(std::uint64_t seed, std::uint64_t samples,
                  std::uint64_t params, std::optional<std::int64_t> relocations,
                  std::int64_t programs = 16, std::int64_t seconds = 4) {
  SynthOptions o;
  o.seed = seed;
  o.sampleBytes = samples;
  o.paramBytes = params;
  o.relocations = relocations;
  o.programs = programs;
  o.seconds = seconds;
  return o;
}

// Sizes that put groups on upload piece ends, on the end of page 0, and at
// the very end of the parameter data.
std::vector<Sizes> LayoutCases() {
  std::vector<Sizes> cases = {
      {"defaults", SynthOptions{}},
      {"tiny", Make(3, 0, 64, std::nullopt)},
      {"smallest", Make(4, 2, 2, std::nullopt)},
      {"one page, dense", Make(5, 0x80000, 0x20000, 20000)},
      // The most sample data whose blocks a card's memory table takes
      // beside two pages (sample_size.h).
      {"two pages, as dense as fits",
       Make(6, 0x1CFFFE0, 0x40000, MaxRelocations(0x1CFFFE0, 0x40000))},
      {"odd page 1", Make(7, 0x100, 0x20003, std::nullopt)},
      {"many programs", Make(8, 0x1000, 0x8000, 300, 4096, 80)},
  };
  for (std::uint64_t seed = 10; seed < 40; ++seed) {
    cases.push_back({"seeded, two pages", Make(seed, 0x180000, 0x2C000, 4000)});
  }
  return cases;
}

TEST(SynthLayoutTest, KeepsEveryRelocationWhereALoaderCanApplyIt) {
  for (const Sizes& c : LayoutCases()) {
    SCOPED_TRACE(std::string(c.name) + " seed " +
                 std::to_string(c.options.seed));
    ASSERT_EQ(ValidateSynthOptions(c.options), "");
    const SynthLayout layout = PlanSynthLayout(c.options);
    const ParameterPages pages = ParameterPagesOf(c.options.paramBytes);
    const std::uint64_t words = pages.words[0] + pages.words[1];

    const std::int64_t wanted =
        c.options.relocations.value_or(std::min<std::int64_t>(
            64, MaxRelocations(c.options.sampleBytes, c.options.paramBytes)));
    EXPECT_EQ(static_cast<std::int64_t>(layout.relocations.size()), wanted);
    EXPECT_EQ(layout.groups, c.options.sampleBytes > 0
                                 ? static_cast<std::uint64_t>(wanted) / 5
                                 : 0);

    std::uint64_t nextFree = 0;
    std::uint64_t groups = 0;
    for (std::size_t i = 0; i < layout.relocations.size(); ++i) {
      const SynthRelocation& r = layout.relocations[i];
      const std::uint64_t span =
          static_cast<std::uint64_t>(RelocKindWords(r.kind));
      ASSERT_GT(span, 0u);
      EXPECT_GE(r.word, nextFree) << "entry " << i << " overlaps or goes back";
      EXPECT_LE(r.word + span, words) << "entry " << i;
      if (pages.count == 2) {
        EXPECT_FALSE(r.word < kParameterPageWords &&
                     r.word + span > kParameterPageWords)
            << "entry " << i << " crosses the end of page 0";
      }
      nextFree = r.word + span;
      if (r.kind == kMa2Page) {
        ++groups;
        ASSERT_LE(i + 3, layout.relocations.size() - 1);
        EXPECT_EQ(layout.relocations[i + 1].kind, kMa2Loop);
        EXPECT_EQ(layout.relocations[i + 2].kind, kMbPhiEnd);
        EXPECT_EQ(layout.relocations[i + 3].kind, kMbPhiEnd);
        const std::uint16_t named = Get16(&layout.paraBody[2 * (r.word + 2)]);
        EXPECT_LT((named >> 6) & 0x7Fu, layout.samplePieces);
        const std::uint16_t loop =
            Get16(&layout.paraBody[2 * (layout.relocations[i + 1].word + 1)]);
        EXPECT_EQ(loop & 1, 1);
      }
    }
    EXPECT_EQ(groups, layout.groups);

    std::set<std::pair<int, int>> keys;
    for (const auto* list : {&layout.programList, &layout.secondList}) {
      keys.clear();
      for (const SynthImapEntry& e : *list) {
        const int page = e.words[1] >> 8;
        ASSERT_LT(page, pages.count);
        EXPECT_LT(e.words[2], pages.words[page]);
        EXPECT_TRUE(keys.insert({e.words[0] & 0xFF, e.words[1] & 0xFF}).second)
            << "duplicate key";
      }
    }
    for (const SynthImapEntry& e : layout.programList) {
      EXPECT_LT(e.words[0] & 0xFF, kMidiPrograms);
    }
    EXPECT_NE(layout.prioFirst, 0u);
  }
}

// ---- Through the loader's own relocation ----

std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::uint64_t w) {
  return Get16(&bytes[2 * w]);
}

// Sample piece k is given a card address whose unit (>> 18) is 127 - k and
// whose offset in the unit is 0x100, so that every group's words change.
SamplePieceAddresses PieceAddresses() {
  // Since 127 is odd, 127 - k never equals k, so a page number that was left unrelocated cannot
  // pass for a relocated one. Piece 0 gets 0x1FC0100.
  SamplePieceAddresses a{};
  for (int k = 0; k < kSamplePieces; ++k) {
    a[k] = static_cast<CardAddress>((127 - k) * 0x40000 + 0x100);
  }
  return a;
}

// What one trip through the loader produced. finalState keeps -1 if the trip ends before any
// relocation, which differs from the 0 the test expects.
struct Upload {
  std::vector<std::uint8_t> before;  // PARA body as in the file
  std::vector<std::uint8_t> after;   // as the loader would send it
  std::vector<std::string> messages;
  int cutPieces = 0;
  // Pieces cut by more than their last word: a Ma2Page on a piece's
  // second-to-last word, which loaders may carry into the next piece in
  // different ways.
  int longCuts = 0;
  // Set when the loader cuts a piece down to nothing.
  bool stuck = false;
  int finalState = -1;
};

// Uploads every parameter block of the bank at `path` with the loader's own
// upload (SendBankBlocks) to an emulated card, with the sample pieces at
// `pieces` and parameter page p placed where its offset in its card page is
// `bases[p]`, and reads the words back from the card. The pieces the upload
// cut short are told by the card writes it made.
Upload RelocateThroughLoader(const std::string& path,
                             const SamplePieceAddresses& pieces,
                             const std::uint16_t bases[2]) {
  Upload up;
  std::string error;
  std::optional<BankFile> bank = BankFile::Open(path, error);
  if (!bank) {
    ADD_FAILURE() << error;
    return up;
  }
  const ChunkScan scan = ScanChunks(*bank);
  const ChunkHeader* para = scan.Find("PARA");
  const ChunkHeader* samp = scan.Find("SAMP");
  bank->ReadAt(para->bodyOffset(), para->size, up.before);
  up.after = up.before;
  const LoadPlan plan =
      PlanLoad(samp ? std::optional<BodySpan>({samp->bodyOffset(), samp->size})
                    : std::nullopt,
               BodySpan{para->bodyOffset(), para->size}, 2);

  // A card with room for both pages, one page apart, below its control
  // area.
  constexpr std::uint32_t kMemory = 0x100000;
  constexpr CardAddress kMap = 0xF0000;
  const CardAddress pageStarts[2] = {0x10000u + bases[0], 0x30000u + bases[1]};
  CardRig rig(kMemory);
  fixtures::LayOutCard(rig.card, kMap, fixtures::FactoryTable(kMemory, kMap));
  RecordingErrorReporter errors;
  CardConnection card = rig.Connect(&errors);
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  BankLoadContext context(file.get(), nullptr, card, errors);
  context.samplePieceAddresses = pieces;
  context.transfer = AllocateTransferBuffer();
  context.relocations = ReadRelocationTable(file.get());
  for (const PlannedBlock& b : plan.blocks) {
    if (b.what != PlannedBlock::kParameter) continue;
    BankBlock block;
    block.cardAddress = pageStarts[b.index];
    block.fileOffset = static_cast<std::uint32_t>(b.fileOffset);
    block.length = static_cast<std::int32_t>(b.words);
    block.kind = b.kind;
    context.blocks.push_back(block);
  }
  const std::vector<BankBlock> blocks = context.blocks;
  up.stuck = !SendBankBlocks(context);
  up.messages = errors.messages;
  up.finalState = context.relocationGroup.state;

  // The upload's pieces, from its card writes: each piece is written from
  // the start of the transfer buffer, in more than one write where it
  // crosses a card page.
  std::vector<std::uint64_t> sent;
  for (const DriverCall& call : rig.device.CallsOf(kIoctlWriteCardMemory)) {
    if (call.hostAddress == context.transfer.address() || sent.empty())
      sent.push_back(0);
    sent.back() += call.count;
  }
  // Each piece is as long as the block's rest allows, up to a buffer's
  // worth, unless the relocation cut it short.
  std::size_t piece = 0;
  for (const BankBlock& block : blocks) {
    std::uint64_t left = static_cast<std::uint64_t>(block.length);
    while (left > 0 && piece < sent.size()) {
      const std::uint64_t n = std::min<std::uint64_t>(left, kTransferWords);
      if (sent[piece] < n) {
        ++up.cutPieces;
        if (sent[piece] + 1 != n) ++up.longCuts;
      }
      left -= std::min(sent[piece++], left);
    }
    const std::vector<std::uint16_t> words = rig.card.Peek(
        block.cardAddress, static_cast<std::uint32_t>(block.length));
    const std::uint64_t first = (block.fileOffset - para->bodyOffset()) / 2;
    for (std::size_t i = 0; i < words.size(); ++i)
      Put16(&up.after[2 * (first + i)], words[i]);
  }
  return up;
}

TEST(SynthLayoutTest, BanksRelocateCleanlyThroughTheLoader) {
  const fs::path dir = fs::path(::testing::TempDir());
  const SamplePieceAddresses pieces = PieceAddresses();
  // Two different non-zero bases, so a BlockOffset entry relocated with the other page's base, or
  // not at all, is noticed.
  const std::uint16_t bases[2] = {0x1234, 0x0ABC};
  int cutPieces = 0;
  for (const Sizes& c : LayoutCases()) {
    SCOPED_TRACE(std::string(c.name) + " seed " +
                 std::to_string(c.options.seed));
    if (c.options.sampleBytes > 0x400000) continue;  // keep the test small
    const std::string path =
        (dir / ("synth-" + std::to_string(c.options.seed) + ".bnk")).string();
    std::string error;
    ASSERT_TRUE(WriteSynthBank(c.options, path, error)) << error;
    // Planning again from the same options gives the entries that were written, without reading
    // them back from the file.
    const SynthLayout layout = PlanSynthLayout(c.options);
    const Upload up = RelocateThroughLoader(path, pieces, bases);
    fs::remove(path);

    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(up.messages.empty()) << up.messages.front();
    EXPECT_FALSE(up.stuck);
    EXPECT_EQ(up.longCuts, 0);
    // State 0 at the end means that no group was left half applied.
    EXPECT_EQ(up.finalState, 0);
    cutPieces += up.cutPieces;

    // Every named word changed by exactly one application of its entry;
    // every other word went out as it was.
    std::vector<bool> named(up.before.size() / 2, false);
    // Set by a Ma2Page and used by the Ma2Loop and MbPhiEnd entries after it, so the entries must
    // be visited in layout order.
    std::uint32_t unit = 0;  // the current group's sample piece address
    for (const SynthRelocation& r : layout.relocations) {
      const std::uint64_t w = r.word;
      switch (r.kind) {
        case kBlockOffset: {
          const std::uint16_t base = bases[w < kParameterPageWords ? 0 : 1];
          // The sum wraps at 16 bits, hence the cast.
          EXPECT_EQ(Word(up.after, w),
                    static_cast<std::uint16_t>(Word(up.before, w) + base));
          named[w] = true;
          break;
        }
        case kMa2Page: {
          const int k = (Word(up.before, w + 2) >> 6) & 0x7F;
          unit = pieces[k];
          EXPECT_EQ((Word(up.after, w + 2) >> 6) & 0x7F, 127 - k);
          // The bits outside the piece number must come through untouched.
          EXPECT_EQ(Word(up.after, w + 2) & 0xE03F,
                    Word(up.before, w + 2) & 0xE03F);
          named[w + 2] = true;
          break;
        }
        // The two words form a 28-bit value: 16 bits from the first word and the upper 12 of the
        // second. The offset 0x100 shifted by 10 is 0x40000, which adds 0x40 to the first word.
        // Bits 1 to 3 of the second word come out as 0 and bit 0 as 1.
        case kMa2Loop: {
          std::uint32_t t = static_cast<std::uint32_t>(Word(up.before, w)) *
                                0x1000u +
                            (Word(up.before, w + 1) >> 4);
          t += (unit & 0x3FFFF) << 10;
          EXPECT_EQ(Word(up.after, w), static_cast<std::uint16_t>(t >> 12));
          EXPECT_EQ(Word(up.after, w + 1),
                    static_cast<std::uint16_t>(((t & 0xFFF) << 4) | 1));
          named[w] = named[w + 1] = true;
          break;
        }
        // Here the low word comes first and the value has 32 bits. 0x100 shifted by 14 is
        // 0x400000, so the high word grows by 0x40, and a second application would show as 0x80.
        case kMbPhiEnd: {
          std::uint32_t t =
              Word(up.before, w) |
              (static_cast<std::uint32_t>(Word(up.before, w + 1)) << 16);
          t += (unit & 0x3FFFF) << 14;
          EXPECT_EQ(Word(up.after, w), static_cast<std::uint16_t>(t));
          EXPECT_EQ(Word(up.after, w + 1), static_cast<std::uint16_t>(t >> 16));
          named[w] = named[w + 1] = true;
          break;
        }
      }
    }
    // Includes the first two words of each Ma2Page, which the entry spans but must not change.
    for (std::size_t w = 0; w < named.size(); ++w) {
      if (!named[w]) {
        ASSERT_EQ(Word(up.after, w), Word(up.before, w)) << "word " << w;
      }
    }
  }
  // The dense cases put entries across piece ends: the loader's shortened
  // pieces were part of what passed.
  EXPECT_GT(cutPieces, 0);
}

TEST(SynthLayoutTest, RelocationCountsFitExactlyUpToTheLimit) {
  struct Case {
    std::uint64_t samples, params;
  };
  // 0x20000 and 0x20002 bytes sit on either side of the second page. One page allows 29789 entries
  // (65531 of 65536 words); one word more allows only 29786, because two pages also reserve 9
  // words. Without samples the limit is simply the word count.
  for (const Case& c :
       {Case{0, 2}, Case{0, 64}, Case{0x100, 64}, Case{0x100, 0x20000},
        Case{0x100, 0x20002}, Case{0x100, 0x40000}, Case{0, 0x40000}}) {
    SCOPED_TRACE(std::to_string(c.samples) + "/" + std::to_string(c.params));
    const std::int64_t most = MaxRelocations(c.samples, c.params);
    SynthOptions o = Make(1, c.samples, c.params, most);
    EXPECT_EQ(ValidateSynthOptions(o), "");
    const SynthLayout layout = PlanSynthLayout(o);
    EXPECT_EQ(static_cast<std::int64_t>(layout.relocations.size()), most);
    // One entry more must be refused, which shows that the limit is exact and not just low enough.
    o.relocations = most + 1;
    EXPECT_NE(ValidateSynthOptions(o), "");
  }
}

}  // namespace
}  // namespace kestrun::banktool
