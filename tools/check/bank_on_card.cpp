/*
 * Finds the slot of a card that holds a bank and reports where the card's memory differs from what
 * the bank should have put there. The bank's chunk sizes give a shape, which helps to pick the
 * slot; sample pieces are then paired with segments of that slot, and samples and parameter pages
 * are compared word by word. The order matters, because the expected parameter words depend on the
 * piece addresses that the pairing finds. Findings go to the CheckReport, and the run stops early
 * when the parameter pages or the slot cannot be made out.
 */
#include "tools/check/bank_on_card.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/format_text.h"
#include "tools/check/expected_parameters.h"

namespace kestrun::check {
namespace {

constexpr std::uint32_t kPieceBytes = 0x80000;
constexpr std::uint32_t kParameterPageBytes = 0x20000;
// Added to the length of the last piece, on top of the sample data left for it.
constexpr std::uint32_t kTailWords = 16;
// Also the size of the per-piece arrays in BankComparer, so a piece number must stay below it.
constexpr int kMaxPieces = 128;
constexpr int kProbes = 64;  // sample words tried when matching a piece

// What the bank asks of the card, from its chunk sizes alone.
struct BankShape {
  bool hasPrio = false;
  std::uint32_t prioFirst = 0, prioSecond = 0;
  std::uint16_t priority = 0;
  int pieceCount = 0;            // 0 without "SAMP"
  std::uint64_t sampleData = 0;  // file offset of the sample data
  std::uint32_t sampleSize = 0;
  int pageCount = 0;  // 0 without a loadable "PARA"
  std::array<std::uint64_t, 2> pageOffset{};
  std::array<std::uint32_t, 2> pageWords{};

  // Length of piece k on the card. With 0x80010 bytes of samples there are two pieces, and the
  // last is 0x10 / 2 + 16 = 24 words. For an even sample size the last piece thus reaches 32 bytes
  // past the sample data, into whatever follows it in the file.
  std::uint32_t PieceWords(int k) const {
    return k + 1 < pieceCount ? kUnitWords
                              : (sampleSize % kPieceBytes) / 2 + kTailWords;
  }
  // The product is taken in 64 bits before it is added to the file offset.
  std::uint64_t PieceOffset(int k) const {
    return sampleData + std::uint64_t{kPieceBytes} * k;
  }
};

// Where one piece lies on the card; segment means something only when found is true.
struct PieceSite {
  bool found = false;
  SampleSegment segment;
};

class BankComparer {
 public:
  BankComparer(const CardWords& card, const CardView& view,
               const BankFile& bank, CheckReport& report)
      : card_(card), view_(view), bank_(bank), report_(report) {}

  // ReadShape must come first, since the slot choice compares against shape_. MapPieces must
  // precede both comparisons: it fills sites_ for the samples and pieceAddresses_ for the
  // parameter relocation.
  void Run() {
    if (!ReadShape()) return;
    int slot = ChooseSlot();
    if (slot < 0) return;
    report_.Note(FormatText("the bank is in slot %d", slot));
    MapPieces(slot);
    CompareSamples(slot);
    CompareParameters(slot);
  }

 private:
  // The offset goes into the text and the address argument stays empty, because addresses in the
  // other findings are card words, not file bytes. For a missing chunk, callers pass the file size
  // as the offset.
  void BankFault(std::uint64_t offset, std::string message) {
    report_.Add("bank", std::nullopt,
                FormatText("at file offset 0x%llx: %s",
                           static_cast<unsigned long long>(offset),
                           message.c_str()));
  }

  // Returns false only when the parameter pages cannot be laid out: no "PARA", or more than two
  // pages. Other faults are reported and the comparison goes on with what could be read.
  bool ReadShape() {
    std::optional<Chunk> prio = bank_.Find("PRIO");
    if (!prio) {
      BankFault(bank_.size(), "no \"PRIO\" chunk; the bank cannot be loaded");
    } else if (prio->size != 10) {
      BankFault(prio->offset, FormatText("\"PRIO\" holds %u bytes, not 10; the "
                                         "bank cannot be loaded",
                                         prio->size));
    } else {
      std::vector<std::uint8_t> b = bank_.Read(prio->body(), 10);
      // The chunk header may promise 10 bytes that the file does not hold. hasPrio then stays
      // false, and the slot has to be found by its block sizes.
      if (b.size() == 10) {
        shape_.hasPrio = true;
        // The top byte is widened to unsigned first, as shifting an int of 0x80 or more by 24
        // would reach the sign bit.
        shape_.prioFirst = b[0] | (b[1] << 8) | (b[2] << 16) |
                           (static_cast<std::uint32_t>(b[3]) << 24);
        shape_.prioSecond = b[4] | (b[5] << 8) | (b[6] << 16) |
                            (static_cast<std::uint32_t>(b[7]) << 24);
        shape_.priority = static_cast<std::uint16_t>(b[8] | (b[9] << 8));
      }
    }
    if (std::optional<Chunk> samp = bank_.Find("SAMP")) {
      shape_.sampleData = samp->body();
      shape_.sampleSize = samp->size;
      // The extra piece is there even when the size divides evenly: exactly 0x80000 bytes make two
      // pieces, the second holding just the 16 tail words.
      shape_.pieceCount = static_cast<int>(samp->size / kPieceBytes) + 1;
      if (shape_.pieceCount > kMaxPieces) {
        BankFault(samp->offset,
                  FormatText("\"SAMP\" needs %d sample pieces; a load places "
                             "at most %d",
                             shape_.pieceCount, kMaxPieces));
        // Cut after the report so that later loops over pieceCount stay inside sites_ and
        // pieceAddresses_.
        shape_.pieceCount = kMaxPieces;
      }
    }
    std::optional<Chunk> para = bank_.Find("PARA");
    if (!para) {
      BankFault(bank_.size(), "no \"PARA\" chunk; the bank cannot be loaded");
      return false;
    }
    std::uint32_t size = para->size;
    std::uint64_t at = para->body();
    // Exactly 0x20000 bytes still make one page. With 0x20004 bytes the first page is full and the
    // remaining 4 bytes become a second page of 2 words; above 0x40000 bytes the bank is given up.
    if (size > kParameterPageBytes) {
      shape_.pageOffset[0] = at;
      shape_.pageWords[0] = kPageWords;
      at += kParameterPageBytes;
      size -= kParameterPageBytes;
      shape_.pageCount = 1;
      if (size > kParameterPageBytes) {
        BankFault(para->offset,
                  "\"PARA\" holds more than two parameter pages; "
                  "the bank cannot be loaded");
        return false;
      }
    }
    shape_.pageOffset[shape_.pageCount] = at;
    shape_.pageWords[shape_.pageCount] = size / 2;
    ++shape_.pageCount;
    // Not fatal: the page lengths come from the chunk header, and reading the page words later
    // simply gives fewer of them.
    std::uint64_t paraEnd = para->body() + para->size;
    if (paraEnd > bank_.size())
      BankFault(para->offset,
                FormatText("the parameter data runs past the end of the file "
                           "(0x%llx bytes)",
                           static_cast<unsigned long long>(bank_.size())));
    std::optional<Chunk> rloc = bank_.Find("RLOC");
    if (!rloc) {
      BankFault(bank_.size(), "no \"RLOC\" chunk; the bank cannot be loaded");
    } else {
      if (rloc->size % 6 != 0)
        BankFault(rloc->offset,
                  FormatText("\"RLOC\" holds %u bytes, not a multiple of 6; "
                             "the bank cannot be loaded",
                             rloc->size));
      // Decoded even after a bad size has been reported. Without "RLOC" the list stays empty, and
      // the parameter words are compared with no relocation records.
      relocations_ = DecodeRelocations(bank_.Read(rloc->body(), rloc->size));
      relocationBody_ = rloc->body();
    }
    return true;
  }

  // False for every slot when the bank gave no usable "PRIO", so that zeroed shape fields cannot
  // match an empty-looking record.
  bool RecordMatches(int s) const {
    const SlotRecord& r = view_.slots[s];
    return shape_.hasPrio && r.prioFirst == shape_.prioFirst &&
           r.prioSecond == shape_.prioSecond && r.priority == shape_.priority;
  }

  // A page the bank lacks counts as length 0, and so does a page missing from the layout. A
  // one-page bank therefore rejects a layout whose second page has words. Several layouts may fit;
  // CompareParameters chooses among them by content.
  std::vector<PageLayout> FittingLayouts(int s) const {
    std::vector<PageLayout> fitting;
    for (const PageLayout& layout : ParameterPageLayouts(view_, s).options) {
      bool fits = true;
      for (int j = 0; j < 2; ++j) {
        std::uint32_t want = j < shape_.pageCount ? shape_.pageWords[j] : 0;
        std::uint32_t have = layout.pages[j] ? layout.pages[j]->length : 0;
        fits = fits && want == have;
      }
      if (fits) fitting.push_back(layout);
    }
    return fitting;
  }

  // Sample segments are only counted here. Their lengths are left to CompareSamples, which can
  // name the piece that is wrong.
  bool ShapeMatches(int s) const {
    return !FittingLayouts(s).empty() &&
           static_cast<int>(SampleSegments(view_, s).size()) ==
               shape_.pieceCount;
  }

  int ChooseSlot() {
    int byBoth = -1, byRecord = -1, byShape = -1;
    // Counting down lets a later match overwrite an earlier one, so the lowest matching slot wins
    // in each of the three groups.
    for (int s = kSlots - 1; s >= 0; --s) {
      if (!view_.slots[s].used()) continue;
      bool record = RecordMatches(s), shape = ShapeMatches(s);
      if (record && shape) byBoth = s;
      if (record) byRecord = s;
      if (shape) byShape = s;
    }
    // A slot matching in both ways beats one matching by record, which beats one matching by
    // shape. If slot 2 has only the record and slot 5 has both, slot 5 is taken.
    int slot = byBoth >= 0 ? byBoth : byRecord >= 0 ? byRecord : byShape;
    if (slot < 0) {
      report_.Add("card", std::nullopt,
                  FormatText("no slot holds the bank: no slot's record is its "
                             "\"PRIO\" values and no slot has blocks of its "
                             "sizes (%d parameter pages, %d sample pieces)",
                             shape_.pageCount, shape_.pieceCount));
      return -1;
    }
    const SlotRecord& r = view_.slots[slot];
    // Reached with a mismatch only when the slot was chosen by shape alone. The address is that of
    // the slot's record; records lie 5 words apart after the table.
    if (shape_.hasPrio && !RecordMatches(slot))
      report_.Add(
          FormatText("slot %d", slot), view_.memMapAdd + kTableWords + 5 * slot,
          FormatText("record 0x%x, 0x%x, priority %u; the bank's "
                     "\"PRIO\" is 0x%x, 0x%x, priority %u",
                     r.prioFirst, r.prioSecond, r.priority, shape_.prioFirst,
                     shape_.prioSecond, shape_.priority));
    return slot;
  }

  // How many of kProbes spread words of piece k the segment holds.
  int ProbeScore(int k, const SampleSegment& seg) const {
    // Probing stays within the shorter of the two, so no word outside the piece or the segment is
    // sampled.
    std::uint32_t words = std::min(shape_.PieceWords(k), seg.length);
    if (words == 0) return 0;
    int score = 0;
    for (int i = 0; i < kProbes; ++i) {
      // Spreads the probes evenly: 128 words are sampled at 0, 2, 4 and so on up to 126. With 16
      // words each one is tried four times, so the score can still reach 64. The 64-bit product
      // keeps large lengths from overflowing.
      std::uint32_t w =
          static_cast<std::uint32_t>(std::uint64_t{words} * i / kProbes);
      // A block past the end of memory is a table finding; no word to probe.
      if (!card_.Contains(std::uint64_t{seg.start} + w, 1)) break;
      std::vector<std::uint16_t> file =
          bank_.ReadWords(shape_.PieceOffset(k) + 2 * w, 1);
      // A word past the end of the file comes back empty and adds nothing to the score.
      if (!file.empty() && card_.Word(seg.start + w) == file[0]) ++score;
    }
    return score;
  }

  // Fills sites_ and pieceAddresses_. Pieces 16 apart share a class, so pieces 0, 16 and 32
  // compete for the segments of class 0, and each class can be settled by itself.
  void MapPieces(int slot) {
    std::vector<SampleSegment> segments = SampleSegments(view_, slot);
    for (int c = 0; c < 16; ++c) {
      std::vector<int> pieces;
      for (int k = c; k < shape_.pieceCount; k += 16) pieces.push_back(k);
      std::vector<SampleSegment> mine;
      for (const SampleSegment& seg : segments)
        if (seg.pieceClass == c) mine.push_back(seg);
      // A differing count is reported, but pairing goes on: surplus segments stay unused, and
      // surplus pieces keep found false for CompareSamples to report.
      if (pieces.size() != mine.size())
        report_.Add(FormatText("slot %d", slot), std::nullopt,
                    FormatText("%zu sample pieces of kind 0x%04x on the card; "
                               "the bank has %zu",
                               mine.size(), SampleType(c, slot),
                               pieces.size()));
      // With one candidate on each side there is nothing to choose, so the pair is made without
      // probing, even if the lengths differ. CompareSamples then reports the length.
      if (pieces.size() == 1 && mine.size() == 1) {
        sites_[pieces[0]] = PieceSite{true, mine[0]};
        continue;
      }
      // Pair pieces and places by the data they hold, best pairs first; the
      // length must agree, ties go to the lower piece and address.
      struct Pair {
        int score;
        std::size_t piece, seg;
      };
      std::vector<Pair> pairs;
      for (std::size_t i = 0; i < pieces.size(); ++i)
        for (std::size_t g = 0; g < mine.size(); ++g) {
          // -1 ranks a wrong length below a right length with no matching word, which scores 0.
          // Such a pair is still kept, as a last resort when nothing better is left.
          int score = mine[g].length == shape_.PieceWords(pieces[i])
                          ? ProbeScore(pieces[i], mine[g])
                          : -1;
          pairs.push_back({score, i, g});
        }
      // Pairs were added by piece and then by segment, and the sort must be stable to keep that
      // order among equal scores.
      std::stable_sort(pairs.begin(), pairs.end(),
                       [](const Pair& a, const Pair& b) {
                         return a.score > b.score;
                       });
      std::vector<bool> pieceTaken(pieces.size()), segTaken(mine.size());
      // Takes the best pair whose two sides are both free. If piece 0 scores 64 on segment 1 and 3
      // on segment 0, and piece 1 scores 60 on segment 0, piece 0 gets segment 1 and piece 1 gets
      // segment 0.
      for (const Pair& p : pairs) {
        if (pieceTaken[p.piece] || segTaken[p.seg]) continue;
        pieceTaken[p.piece] = segTaken[p.seg] = true;
        sites_[pieces[p.piece]] = PieceSite{true, mine[p.seg]};
      }
    }
    // A piece without a place keeps address 0 in the array handed to RelocateParameters.
    for (int k = 0; k < shape_.pieceCount; ++k)
      if (sites_[k].found) pieceAddresses_[k] = sites_[k].segment.start;
  }

  // Lists the first differences of one block and counts the rest.
  class Differences {
   public:
    Differences(CheckReport& report, std::string where)
        : report_(report), where_(std::move(where)) {}
    void Add(std::uint32_t address, std::string message) {
      // The count rises even when the message is dropped, since the destructor needs the full
      // total.
      if (++count_ <= kListedDifferences)
        report_.Add(where_, address, std::move(message));
    }
    // The closing line is written when the object goes out of scope. It must therefore be declared
    // inside the loop over blocks, so that the line follows the differences of its own block, and
    // the report must outlive it.
    ~Differences() {
      if (count_ > kListedDifferences)
        report_.Add(where_, std::nullopt,
                    FormatText("%llu more words differ",
                               static_cast<unsigned long long>(
                                   count_ - kListedDifferences)));
    }

   private:
    CheckReport& report_;
    std::string where_;
    std::uint64_t count_ = 0;
  };

  void CompareSamples(int slot) {
    for (int k = 0; k < shape_.pieceCount; ++k) {
      std::string where = FormatText("sample piece %d", k);
      if (!sites_[k].found) {
        report_.Add(where, std::nullopt,
                    FormatText("slot %d has no block of kind 0x%04x left for "
                               "it",
                               slot, SampleType(k, slot)));
        continue;
      }
      const SampleSegment& seg = sites_[k].segment;
      const std::uint32_t words = shape_.PieceWords(k);
      // A wrong length does not end the check; the part that both sides have is still compared.
      if (seg.length != words)
        report_.Add(
            where, seg.start,
            FormatText("its block part at 0x%x (table[%d]) is %u words; "
                       "the piece is %u",
                       seg.start, seg.entry, seg.length, words));
      if (!card_.Contains(seg.start, seg.length)) continue;  // a table finding
      Differences diff(report_, where);
      // Words are compared in runs, so that one card buffer serves the whole piece: 0x9000 words
      // take runs of 0x4000, 0x4000 and 0x1000.
      constexpr std::uint32_t kRun = 0x4000;
      std::vector<std::uint16_t> onCard(kRun);
      const std::uint32_t compared = std::min(words, seg.length);
      for (std::uint32_t at = 0; at < compared; at += kRun) {
        std::uint32_t n = std::min(kRun, compared - at);
        std::uint64_t fileAt = shape_.PieceOffset(k) + 2ull * at;
        std::vector<std::uint16_t> file = bank_.ReadWords(fileAt, n);
        if (file.empty()) break;  // the file ends: the rest was never written
        // Asks for as many words as the file gave, which may be fewer than n in the last run
        // before the file ends.
        card_.ReadWords(seg.start + at, file.size(), onCard.data());
        for (std::size_t i = 0; i < file.size(); ++i) {
          if (onCard[i] == file[i]) continue;
          diff.Add(seg.start + at + static_cast<std::uint32_t>(i),
                   FormatText("card word 0x%x holds 0x%04x; word %u of the "
                              "piece (file offset 0x%llx) is 0x%04x",
                              seg.start + at + static_cast<std::uint32_t>(i),
                              onCard[i], at + static_cast<std::uint32_t>(i),
                              static_cast<unsigned long long>(fileAt + 2 * i),
                              file[i]));
        }
      }
    }
  }

  // The words of the card that differ from `expected` under one layout.
  std::uint64_t CountDifferences(const std::array<ParameterPageData, 2>& pages,
                                 const ExpectedParameters& expected) const {
    std::uint64_t count = 0;
    for (int j = 0; j < shape_.pageCount; ++j) {
      const std::vector<std::uint16_t>& want = expected.words[j];
      if (!card_.Contains(pages[j].cardAddress, want.size())) continue;
      std::vector<std::uint16_t> have(want.size());
      card_.ReadWords(pages[j].cardAddress, have.size(), have.data());
      // Adds 0 or 1 per word and does not stop early, because the total is what ranks one layout
      // against another.
      for (std::size_t i = 0; i < want.size(); ++i) count += have[i] != want[i];
    }
    return count;
  }

  void CompareParameters(int slot) {
    std::vector<PageLayout> layouts = FittingLayouts(slot);
    // Possible when ChooseSlot settled on a slot by its record alone.
    if (layouts.empty()) {
      report_.Add(FormatText("slot %d", slot), std::nullopt,
                  FormatText("its parameter page blocks do not have the bank's "
                             "page sizes (%u and %u words)",
                             shape_.pageWords[0],
                             shape_.pageCount > 1 ? shape_.pageWords[1] : 0));
      return;
    }
    std::array<ParameterPageData, 2> best{};
    ExpectedParameters bestExpected;
    // Starting from the largest value makes the first layout win over the empty start, and the
    // strict comparison below keeps the earlier layout on a tie.
    std::uint64_t bestCount = ~std::uint64_t{0};
    for (const PageLayout& layout : layouts) {
      std::array<ParameterPageData, 2> pages{};
      for (int j = 0; j < shape_.pageCount; ++j) {
        pages[j].fileOffset = shape_.pageOffset[j];
        pages[j].length = shape_.pageWords[j];
        pages[j].cardAddress = layout.pages[j]->start;
        pages[j].words = bank_.ReadWords(pages[j].fileOffset, pages[j].length);
      }
      // Worked out afresh for each layout, since the card addresses passed in pages differ between
      // layouts.
      ExpectedParameters expected =
          RelocateParameters(pages, shape_.pageCount, relocations_,
                             pieceAddresses_, shape_.pieceCount);
      std::uint64_t count = CountDifferences(pages, expected);
      if (count < bestCount) {
        bestCount = count;
        // Moving is possible here because the count has been taken and this round has no further
        // use for either object.
        best = std::move(pages);
        bestExpected = std::move(expected);
      }
    }
    // Problems are reported after the choice, so those met under rejected layouts do not appear. A
    // record takes 6 bytes, so record 3 is placed 18 bytes into the "RLOC" body.
    for (const RelocationProblem& problem : bestExpected.problems)
      BankFault(relocationBody_ + 6ull * problem.record,
                FormatText("rloc[%d]: %s", problem.record,
                           problem.message.c_str()));
    if (!bestExpected.ascending)
      report_.Note(
          "the bank's relocation entries are not in ascending "
          "offset order; parameter words were compared as if "
          "applied in chunk order");
    for (int j = 0; j < shape_.pageCount; ++j) {
      const ParameterPageData& page = best[j];
      const std::vector<std::uint16_t>& want = bestExpected.words[j];
      if (!card_.Contains(page.cardAddress, want.size())) continue;
      std::vector<std::uint16_t> have(want.size());
      card_.ReadWords(page.cardAddress, have.size(), have.data());
      Differences diff(report_, FormatText("parameter page %d", j));
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (have[i] == want[i]) continue;
        // The index of the relocation record that rewrote this word, or negative for none; it must
        // be tested before it is used to index relocations_.
        std::int32_t by = bestExpected.rewrittenBy[j][i];
        std::string how = by >= 0
                              ? FormatText("relocated by rloc[%d] (kind %u)",
                                           by, relocations_[by].kind)
                              : std::string("not relocated");
        std::uint32_t address = page.cardAddress +
                                static_cast<std::uint32_t>(i);
        diff.Add(
            address,
            FormatText("card word 0x%x holds 0x%04x; word %zu of the page "
                       "(file offset 0x%llx, %s) must be 0x%04x",
                       address, have[i], i,
                       static_cast<unsigned long long>(page.fileOffset + 2 * i),
                       how.c_str(), want[i]));
      }
    }
  }

  // The four references are borrowed from the caller and must outlive the comparer.
  const CardWords& card_;
  const CardView& view_;
  const BankFile& bank_;
  CheckReport& report_;
  BankShape shape_;
  std::vector<RelocationRecord> relocations_;
  std::uint64_t relocationBody_ = 0;
  // Indexed by piece number, like pieceAddresses_; entries from pieceCount up stay unset.
  std::array<PieceSite, kMaxPieces> sites_{};
  std::array<std::uint32_t, kMaxPieces> pieceAddresses_{};
};

}  // namespace

void CheckBankOnCard(const CardWords& card, const CardView& view,
                     const BankFile& bank, CheckReport& report) {
  // The comparer lives for this one call, so nothing found for one bank carries over to the next.
  BankComparer(card, view, bank, report).Run();
}

}  // namespace kestrun::check
