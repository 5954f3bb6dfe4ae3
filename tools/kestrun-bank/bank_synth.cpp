/*
 * Makes a bank file from a set of options and a seed. WriteSynthBank validates the options, has
 * PlanSynthLayout build everything but the sample data in memory, and then writes the chunks in
 * the order IMAP, PRIO, SAMP, PARA, RLOC. That order is fixed in two places: paraBodyOffset adds
 * up the chunks before PARA, and the RLOC records hold file offsets based on that sum. Sample data
 * is generated while it is written, so a large bank needs little memory. Validation must come
 * first, as planning relies on nonempty pages and on relocations that fit.
 */
#include "tools/kestrun-bank/bank_synth.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file.h"
#include "platform/format_text.h"
#include "tools/kestrun-bank/bank_format.h"
#include "tools/kestrun-bank/prng.h"
#include "tools/kestrun-bank/sample_size.h"

namespace kestrun::banktool {
namespace {

using ull = unsigned long long;

// Independent sequences for the parts of a bank, so that changing one size
// leaves the other parts' data as they were.
constexpr std::uint64_t kLayoutStream = 0x6C61796F75740001ULL;
constexpr std::uint64_t kParamStream = 0x706172616D730002ULL;
constexpr std::uint64_t kSampleStream = 0x73616D706C650003ULL;

constexpr std::uint64_t kGroupWords = 9;  // Ma2Page 3, Ma2Loop 2, MbPhiEnd 2+2
constexpr std::size_t kWriteBufferBytes = std::size_t{1} << 20;

// A fifth of the relocations become groups, and each group uses four entries: 12 relocations give
// 2 groups (8 entries) and 4 single BlockOffset entries. Without sample data there is no piece for
// a Ma2Page to name, so there are no groups.
std::uint64_t GroupsFor(std::int64_t relocations, std::uint64_t sampleBytes) {
  return sampleBytes > 0 ? static_cast<std::uint64_t>(relocations) / 5 : 0;
}

std::int64_t RelocationsFor(const SynthOptions& o) {
  // A count given by the user is taken as it is, since ValidateSynthOptions has checked it; only
  // the default is lowered to what fits.
  return o.relocations ? *o.relocations
                       : std::min(kDefaultRelocations,
                                  MaxRelocations(o.sampleBytes, o.paramBytes));
}

// Where upload pieces of parameter data end, as the loader cuts them: 4096
// words from the start of a block, and, when an entry runs past a piece's
// end, 4096 words from that entry's word. Entries must be fed in ascending
// order.
class PieceGrid {
 public:
  PieceGrid(std::uint64_t pageEnd, std::uint64_t totalWords, bool twoPages)
      : pageEnd_(pageEnd), total_(totalWords), twoPages_(twoPages) {
    blockEnd_ = twoPages ? pageEnd : totalWords;
    pieceEnd_ = std::min<std::uint64_t>(kTransferWords, blockEnd_);
  }

  // Moves on to the piece that holds `word`, which must lie below the total: pieceEnd_ never
  // passes blockEnd_, so the loop would not finish for a word behind the last block.
  void AdvanceTo(std::uint64_t word) {
    // On entering page 1, the pieces are counted afresh from the page's start, wherever the last
    // piece of page 0 ended. The last condition lets this happen once only.
    if (twoPages_ && word >= blockEnd_ && blockEnd_ == pageEnd_) {
      blockEnd_ = total_;
      pieceEnd_ = std::min<std::uint64_t>(pageEnd_ + kTransferWords, blockEnd_);
    }
    while (word >= pieceEnd_) {
      pieceEnd_ =
          std::min<std::uint64_t>(pieceEnd_ + kTransferWords, blockEnd_);
    }
  }

  std::uint64_t pieceEnd() const { return pieceEnd_; }

  // An entry of `words` words at `word`: a piece it runs past is cut short,
  // and the next piece starts at the entry's word.
  void Take(std::uint64_t word, std::uint64_t words) {
    AdvanceTo(word);
    // Example: a 3-word entry at word 4094 runs past the piece end 4096, so the next piece starts
    // at 4094 and ends at 8190.
    if (word + words > pieceEnd_) {
      pieceEnd_ = std::min<std::uint64_t>(word + kTransferWords, blockEnd_);
    }
  }

 private:
  std::uint64_t pageEnd_;
  std::uint64_t total_;
  bool twoPages_;
  std::uint64_t blockEnd_;
  std::uint64_t pieceEnd_;
};

// Spreads the entries over the parameter words in ascending order without overlap, and patches the
// words that groups need. A unit is a whole group or one BlockOffset, so 12 relocations with 2
// groups make 6 units that cover 22 words. layout.paraBody and layout.samplePieces must be set
// before the call.
void PlaceRelocations(const SynthOptions& o, std::int64_t count,
                      SynthLayout& layout, SplitMix64& rng) {
  const ParameterPages pages = ParameterPagesOf(o.paramBytes);
  const bool twoPages = pages.count == 2;
  const std::uint64_t total = pages.words[0] + pages.words[1];
  const std::uint64_t boundary = kParameterPageWords;
  const std::uint64_t groups = GroupsFor(count, o.sampleBytes);
  const std::uint64_t units = static_cast<std::uint64_t>(count) - 3 * groups;
  layout.groups = groups;
  if (units == 0) return;

  std::uint64_t groupsLeft = groups;
  std::uint64_t unitsLeft = units;
  std::uint64_t wordsLeft = static_cast<std::uint64_t>(count) + 5 * groups;
  std::uint64_t prevEnd = 0;
  const std::uint64_t stride = std::max<std::uint64_t>(1, total / units);
  PieceGrid grid(boundary, total, twoPages);

  for (std::uint64_t i = 0; i < units; ++i) {
    // Chooses exactly `groups` of the units at random: once as many groups as units are left the
    // test always holds, and with no groups left it never does.
    const bool group = rng.Below(unitsLeft) < groupsLeft;
    const std::uint64_t size = group ? kGroupWords : 1;
    // Keep room for everything after this unit, with one word per group for
    // moving a Ma2Page off a piece's second-to-last word and nine for moving
    // a group off the end of page 0.
    const std::uint64_t reserve =
        wordsLeft + groupsLeft +
        (twoPages && groupsLeft > 0 && prevEnd < boundary ? 9 : 0);
    const std::uint64_t latest = reserve < total ? total - reserve : 0;
    // Each unit aims at its own stretch of the words: with 1000 words and 10 units, unit 3 aims at
    // 300 to 399. The next line pulls it back to leave room for the rest, but never before the end
    // of the previous unit.
    const std::uint64_t desired = i * total / units + rng.Below(stride);
    std::uint64_t pos = std::max(prevEnd, std::min(desired, latest));

    if (group) {
      // Keeps a group within one page. With a page of 65536 words, a group at 65530 would end at
      // 65539, so it moves to 65536, the start of page 1.
      auto offPageEnd = [&] {
        if (twoPages && pos < boundary && pos + kGroupWords > boundary) {
          pos = boundary;
        }
      };
      offPageEnd();
      // The grid must reach pos first, or pieceEnd() would still be that of an earlier unit's
      // piece.
      grid.AdvanceTo(pos);
      if (pos + 2 == grid.pieceEnd()) {
        ++pos;
        // The step by one word can push the group over the end of page 0, so the page test is
        // repeated.
        offPageEnd();
      }
      // samplePieces is not 0 here, because groups exist only when there is sample data.
      const std::uint64_t piece = rng.Below(layout.samplePieces);
      const std::uint8_t kinds[4] = {kMa2Page, kMa2Loop, kMbPhiEnd, kMbPhiEnd};
      // The entries lie back to back, each starting where the words of the one before end: 3, 2, 2
      // and 2 words.
      const std::uint64_t at[4] = {pos, pos + 3, pos + 5, pos + 7};
      for (int k = 0; k < 4; ++k) {
        grid.Take(at[k], static_cast<std::uint64_t>(RelocKindWords(kinds[k])));
        layout.relocations.push_back({at[k], kinds[k]});
      }
      std::uint8_t* page = &layout.paraBody[2 * (pos + 2)];
      // Clears bits 6-12 of the Ma2Page's third word and puts the piece number there, leaving the
      // other random bits alone. Example: 0xFFFF with piece 5 becomes 0xE03F | 0x0140 = 0xE17F.
      Put16(page,
            static_cast<std::uint16_t>((Get16(page) & 0xE03F) | (piece << 6)));
      // The second word of the Ma2Loop at pos + 3; the format wants its bit 0 set.
      std::uint8_t* loop = &layout.paraBody[2 * (pos + 4)];
      Put16(loop, static_cast<std::uint16_t>(Get16(loop) | 1));
      --groupsLeft;
    } else {
      grid.Take(pos, 1);
      layout.relocations.push_back({pos, kBlockOffset});
    }
    prevEnd = pos + size;
    wordsLeft -= size;
    --unitsLeft;
  }
}

// Makes an entry that points at an existing parameter word. Page numbers are drawn below the count
// of nonempty pages, which works because page 0 fills first. key1 must fit in a byte, as the page
// number sits right above it: page 1 with key1 5 gives 0x0105.
SynthImapEntry ImapEntry(std::uint16_t key0, std::uint16_t key1,
                         const ParameterPages& pages, SplitMix64& rng) {
  int usable = 0;
  for (int p = 0; p < pages.count; ++p) usable += pages.words[p] > 0 ? 1 : 0;
  const int page =
      static_cast<int>(rng.Below(static_cast<std::uint64_t>(usable)));
  SynthImapEntry e;
  e.words[0] = key0;
  e.words[1] = static_cast<std::uint16_t>((page << 8) | key1);
  e.words[2] = static_cast<std::uint16_t>(rng.Below(pages.words[page]));
  return e;
}

// Buffered writing that remembers the first failure.
class BankWriter {
 public:
  explicit BankWriter(std::FILE* file) : file_(file) {
    buffer_.reserve(kWriteBufferBytes);
  }

  void Bytes(const std::uint8_t* p, std::size_t n) {
    // After a failure the remaining bytes are dropped, so callers can write on and ask ok() once
    // at the end.
    while (n > 0 && ok_) {
      // Takes no more than the buffer has room for, so it stays within its reserved size and is
      // flushed exactly when full.
      const std::size_t take = std::min(n, kWriteBufferBytes - buffer_.size());
      buffer_.insert(buffer_.end(), p, p + take);
      p += take;
      n -= take;
      if (buffer_.size() == kWriteBufferBytes) Flush();
    }
  }
  void Word(std::uint16_t v) {
    std::uint8_t b[2];
    Put16(b, v);
    Bytes(b, 2);
  }
  void Long(std::uint32_t v) {
    std::uint8_t b[4];
    Put32(b, v);
    Bytes(b, 4);
  }
  // `id` must have at least four characters, and `size` must fit the 32-bit size field, since
  // higher bits are cut off.
  void Header(const char* id, std::uint64_t size) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(id[i]);
    Bytes(b, 4);
    Long(static_cast<std::uint32_t>(size));
  }
  bool Flush() {
    if (ok_ && !buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) !=
            buffer_.size()) {
      ok_ = false;
      // errno is saved at once, before a later library call can change it.
      errno_ = errno;
    }
    buffer_.clear();
    return ok_;
  }
  bool ok() const { return ok_; }
  int error() const { return errno_; }

 private:
  std::FILE* file_;
  std::vector<std::uint8_t> buffer_;
  bool ok_ = true;
  int errno_ = 0;
};

void WriteSamples(BankWriter& out, std::uint64_t bytes, std::uint64_t seed) {
  SplitMix64 rng(seed ^ kSampleStream);
  std::vector<std::uint8_t> chunk(kWriteBufferBytes);
  while (bytes > 0 && out.ok()) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes, chunk.size()));
    // One draw fills eight bytes, low byte first; the last draw may be used in part, so 10 bytes
    // take two draws of 8 and 2. The buffer size is a multiple of 8, so a longer sample body
    // starts with the same bytes as a shorter one from the same seed.
    for (std::size_t i = 0; i < n; i += 8) {
      const std::uint64_t v = rng.Next();
      const std::size_t m = std::min<std::size_t>(8, n - i);
      for (std::size_t b = 0; b < m; ++b) {
        chunk[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
      }
    }
    out.Bytes(chunk.data(), n);
    bytes -= n;
  }
}

}  // namespace

std::uint64_t RelocationWordsNeeded(std::int64_t relocations,
                                    std::uint64_t sampleBytes,
                                    std::uint64_t paramBytes) {
  // Example: 10 relocations with samples and two pages make 2 groups, so 10 + 12 + 9 = 31 words.
  // PlaceRelocations reserves by the same sum; change both together.
  const std::uint64_t n = static_cast<std::uint64_t>(relocations);
  const std::uint64_t groups = GroupsFor(relocations, sampleBytes);
  const bool twoPages = ParameterPagesOf(paramBytes).count == 2;
  // n - 4g BlockOffset words, 9 words per group, 1 spare word per group and
  // 9 to move a group off the end of page 0.
  return n + 6 * groups + (twoPages && groups > 0 ? 9 : 0);
}

std::int64_t MaxRelocations(std::uint64_t sampleBytes,
                            std::uint64_t paramBytes) {
  const ParameterPages pages = ParameterPagesOf(paramBytes);
  const std::uint64_t words = pages.words[0] + pages.words[1];
  // The words needed grow with the count: search for the largest that fits.
  std::int64_t lo = 0, hi = static_cast<std::int64_t>(words) + 1;
  // Throughout the search lo fits and hi does not: 0 entries need no words, and words + 1 entries
  // need more than there are. Example: 100 words in one page with samples give 46, which needs 46
  // + 6 * 9 = 100.
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (RelocationWordsNeeded(mid, sampleBytes, paramBytes) <= words) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Returns the first problem as a sentence, or an empty string when the options can be used.
std::string ValidateSynthOptions(const SynthOptions& o) {
  const std::uint64_t maxSamples = kSamplePieces * kSamplePieceBytes;
  if (o.sampleBytes >= maxSamples) {
    return FormatText(
        "--samples %llu is too large: a bank holds at most %d sample pieces "
        "of 0x%llx bytes, so the sample data must be below %llu (0x%llx) "
        "bytes",
        static_cast<ull>(o.sampleBytes), kSamplePieces,
        static_cast<ull>(kSamplePieceBytes), static_cast<ull>(maxSamples),
        static_cast<ull>(maxSamples));
  }
  if (o.sampleBytes > 0) {
    if (std::optional<std::string> why = UnloadableSampleSize(o.sampleBytes)) {
      return FormatText("--samples %llu refused, no bank made: %s",
                        static_cast<ull>(o.sampleBytes), why->c_str());
    }
    // With a parameter size out of range the table test is skipped, so that the checks further
    // down report the real cause.
    if (std::optional<std::string> why =
            o.paramBytes < 2 || o.paramBytes > kMaxParameterBytes
                ? std::nullopt
                : TableRoomFault(TableRoomOf(o.sampleBytes, o.paramBytes))) {
      return FormatText("--samples %llu refused, no bank made: %s",
                        static_cast<ull>(o.sampleBytes), why->c_str());
    }
  }
  if (o.paramBytes < 2) {
    return FormatText(
        "--params %llu is too small: a bank needs at least one parameter "
        "word (2 bytes)",
        static_cast<ull>(o.paramBytes));
  }
  if (o.paramBytes > kMaxParameterBytes) {
    return FormatText(
        "--params %llu is too large: a bank holds at most two parameter "
        "pages, %llu (0x%llx) bytes",
        static_cast<ull>(o.paramBytes), static_cast<ull>(kMaxParameterBytes),
        static_cast<ull>(kMaxParameterBytes));
  }
  // This catches 0x20001 bytes, where page 1 would get a single byte and so no whole word for an
  // IMAP entry to point at.
  if (const ParameterPages pages = ParameterPagesOf(o.paramBytes);
      pages.count == 2 && pages.words[1] == 0) {
    return FormatText(
        "--params %llu would leave parameter page 1 without a word; use "
        "0x20000 bytes or fewer, or 0x20002 or more",
        static_cast<ull>(o.paramBytes));
  }
  if (o.programs < 0 || o.programs > kMaxSynthPrograms) {
    return FormatText("--programs %lld is out of range: 0 to %lld",
                      static_cast<long long>(o.programs),
                      static_cast<long long>(kMaxSynthPrograms));
  }
  if (o.seconds < 0 || o.seconds > kMaxSecondEntries) {
    return FormatText(
        "--seconds %lld is out of range: 0 to %d (the loader keeps room for "
        "%d second-list entries)",
        static_cast<long long>(o.seconds), kMaxSecondEntries,
        kMaxSecondEntries);
  }
  if (o.relocations) {
    // Must come before the size test, which converts the count to unsigned and would see a huge
    // number.
    if (*o.relocations < 0) {
      return FormatText("--relocations %lld is out of range",
                        static_cast<long long>(*o.relocations));
    }
    const ParameterPages pages = ParameterPagesOf(o.paramBytes);
    const std::uint64_t words = pages.words[0] + pages.words[1];
    const std::uint64_t need =
        RelocationWordsNeeded(*o.relocations, o.sampleBytes, o.paramBytes);
    if (need > words) {
      return FormatText(
          "--relocations %lld do not fit: they need %llu parameter words "
          "(9 per group of four, 1 per BlockOffset, and room to keep groups "
          "off page and piece ends) but --params %llu gives %llu; at most "
          "%lld fit",
          static_cast<long long>(*o.relocations), static_cast<ull>(need),
          static_cast<ull>(o.paramBytes), static_cast<ull>(words),
          static_cast<long long>(MaxRelocations(o.sampleBytes, o.paramBytes)));
    }
  }
  return {};
}

std::uint64_t SynthLayout::imapBytes() const {
  // Three words per entry and one end word per list, two bytes each: 128 programs and no second
  // entries take 2 * (384 + 2) = 772 bytes. It must agree with what WriteSynthBank writes.
  return 2 * (3 * (programList.size() + secondList.size()) + 2);
}

// Without samples and with empty lists this is 8 + 4 + 8 + 10 + 8 = 38. The SAMP header counts
// only when there is sample data, just as it is written.
std::uint64_t SynthLayout::paraBodyOffset(std::uint64_t sampleBytes) const {
  std::uint64_t at = kChunkHeaderBytes + imapBytes();
  at += kChunkHeaderBytes + kPrioBodyBytes;
  if (sampleBytes > 0) at += kChunkHeaderBytes + sampleBytes;
  return at + kChunkHeaderBytes;
}

// The order of the draws from `rng` is part of the result: lists, PRIO values, then relocations.
// Reordering them gives another bank for the same seed.
SynthLayout PlanSynthLayout(const SynthOptions& o) {
  SynthLayout layout;
  SplitMix64 rng(o.seed ^ kLayoutStream);
  const ParameterPages pages = ParameterPagesOf(o.paramBytes);

  for (std::int64_t i = 0; i < o.programs; ++i) {
    layout.programList.push_back(
        ImapEntry(static_cast<std::uint16_t>(i % kMidiPrograms),
                  static_cast<std::uint16_t>(i / kMidiPrograms), pages, rng));
  }
  for (std::int64_t i = 0; i < o.seconds; ++i) {
    layout.secondList.push_back(
        ImapEntry(static_cast<std::uint16_t>(i),
                  static_cast<std::uint16_t>(rng.Below(256)), pages, rng));
  }
  layout.prioFirst = static_cast<std::uint32_t>(rng.Next());
  // A first value of 0 would make the slot count as free.
  if (layout.prioFirst == 0) layout.prioFirst = 1;
  layout.prioSecond = static_cast<std::uint32_t>(rng.Next());
  layout.priority = o.priority;

  SplitMix64 paramRng(o.seed ^ kParamStream);
  layout.paraBody.resize(o.paramBytes);
  for (std::uint8_t& b : layout.paraBody) {
    b = static_cast<std::uint8_t>(paramRng.Next() >> 56);
  }
  layout.samplePieces = o.sampleBytes > 0 ? SamplePiecesOf(o.sampleBytes) : 0;
  PlaceRelocations(o, RelocationsFor(o), layout, rng);
  return layout;
}

bool WriteSynthBank(const SynthOptions& o, const std::string& path,
                    std::string& error) {
  // Refused options return before the file is opened, so a file already at `path` keeps its
  // content.
  if (std::string why = ValidateSynthOptions(o); !why.empty()) {
    error = why;
    return false;
  }
  const SynthLayout layout = PlanSynthLayout(o);

  UniqueFile file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error =
        FormatText("cannot write '%s': %s", path.c_str(), std::strerror(errno));
    return false;
  }
  BankWriter out(file.get());

  out.Header("IMAP", layout.imapBytes());
  for (const auto* list : {&layout.programList, &layout.secondList}) {
    for (const SynthImapEntry& e : *list) {
      for (std::uint16_t w : e.words) out.Word(w);
    }
    out.Word(kImapListEnd);
  }
  out.Header("PRIO", kPrioBodyBytes);
  out.Long(layout.prioFirst);
  out.Long(layout.prioSecond);
  out.Word(layout.priority);
  if (o.sampleBytes > 0) {
    out.Header("SAMP", o.sampleBytes);
    WriteSamples(out, o.sampleBytes, o.seed);
  }
  out.Header("PARA", o.paramBytes);
  out.Bytes(layout.paraBody.data(), layout.paraBody.size());
  out.Header("RLOC", kRelocationEntryBytes * layout.relocations.size());
  const std::uint64_t paraAt = layout.paraBodyOffset(o.sampleBytes);
  for (const SynthRelocation& r : layout.relocations) {
    // Records hold byte offsets in the file, not word numbers: word 5 of a body at 38 is at 48.
    out.Long(static_cast<std::uint32_t>(paraAt + 2 * r.word));
    const std::uint8_t tail[2] = {r.kind, 0};
    out.Bytes(tail, 2);
  }
  // Writes out the partly filled buffer; without it the end of the bank would be lost.
  out.Flush();

  int failure = out.ok() ? 0 : out.error();
  std::FILE* raw = file.release();
  // Closing can fail too, since stdio may still hold data to write. An earlier write error is
  // kept, as it is nearer the cause.
  if (std::fclose(raw) != 0 && failure == 0) failure = errno;
  // A failed write may have left errno at 0, so ok() is asked as well and EIO stands in for the
  // message.
  if (failure != 0 || !out.ok()) {
    error = FormatText("cannot write '%s': %s", path.c_str(),
                       std::strerror(failure != 0 ? failure : EIO));
    // Removes the incomplete file, so a failed run does not leave a cut bank behind.
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace kestrun::banktool
