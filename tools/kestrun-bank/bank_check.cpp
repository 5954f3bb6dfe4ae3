/*
 * Judges a bank file by the sizes and contents of its chunks and collects faults, each tied to a
 * file offset. One scan of the chunk list comes first; each later check looks its chunk up in that
 * scan and returns quietly when it is absent. Checks that rest mainly on declared sizes run before
 * the walks through the IMAP and RLOC bodies, which are skipped once a read has failed. The faults
 * are sorted by offset at the end, so they come out in file order and not in the order of the
 * checks.
 */
#include "tools/kestrun-bank/bank_check.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/format_text.h"
#include "tools/kestrun-bank/bank_format.h"
#include "tools/kestrun-bank/sample_size.h"

namespace kestrun::banktool {
namespace {

using ull = unsigned long long;

// RLOC is read in batches so that a long chunk needs no large buffer.
constexpr std::size_t kRlocBatchEntries = 4096;

// Serves one file and one Run: the faults are moved out at the end, and the group state stays
// where the last RLOC entry left it.
class Checker {
 public:
  Checker(BankFile& file, std::vector<Fault>* warnings)
      : file_(file), warnings_(warnings) {}

  std::vector<Fault> Run() {
    // Must come first, since the checks find their chunks through scan_.
    scan_ = ScanChunks(file_);
    CheckChunkList();
    CheckPrio();
    CheckSamp();
    CheckPara();
    CheckTableRoom();
    if (!file_.failed()) CheckImap();
    if (!file_.failed()) CheckRloc();
    // Stable, so faults at the same offset keep the order in which they were found: for one RLOC
    // record, a fault of order stays ahead of one of place.
    std::stable_sort(faults_.begin(), faults_.end(),
                     [](const Fault& a, const Fault& b) {
                       return a.offset < b.offset;
                     });
    return std::move(faults_);
  }

 private:
  void Add(std::uint64_t offset, const char* code, std::string message) {
    faults_.push_back(Fault{offset, code, std::move(message)});
  }

  // Where the loader's chunk lookup gives up.
  std::uint64_t WalkEnd() const {
    // For a body that runs past the end this is the header of the overrunning chunk, which the
    // scan lists last; nothing behind it can be located.
    switch (scan_.end) {
      case ChunkScan::kHeaderCut:
        return scan_.cutOffset;
      case ChunkScan::kBodyPastEnd:
        return scan_.chunks.back().offset;
      case ChunkScan::kCleanEnd:
        break;
    }
    return file_.size();
  }

  void CheckChunkList() {
    if (scan_.end == ChunkScan::kHeaderCut) {
      std::string what = FormatText(
          "the file ends inside a chunk header (%llu of its 8 bytes)",
          static_cast<ull>(scan_.cutBytes));
      if (scan_.cutId) {
        what +=
            FormatText(": chunk %s has no size", IdText(*scan_.cutId).c_str());
      }
      Add(scan_.cutOffset, "header-cut", what);
    }
    if (scan_.end == ChunkScan::kBodyPastEnd) {
      const ChunkHeader& c = scan_.chunks.back();
      Add(c.sizeFieldOffset(), "chunk-past-end",
          FormatText("chunk %s size 0x%x reaches past the end of the file "
                     "(0x%llx body bytes left); no chunk after it can be "
                     "found",
                     c.IdText().c_str(), c.size,
                     static_cast<ull>(c.available)));
    }
    // SAMP is left out because a bank may do without samples; its absence becomes a fault only
    // when a Ma2Page entry names a piece.
    for (const char* id : {"IMAP", "PRIO", "PARA", "RLOC"}) {
      if (!scan_.Names(id)) {
        Add(WalkEnd(), "missing-chunk",
            FormatText("chunk %s not found: the chunk list ends here "
                       "without it",
                       id));
      }
    }
  }

  void CheckPrio() {
    const ChunkHeader* prio = scan_.Find("PRIO");
    if (!prio) return;
    if (prio->size != kPrioBodyBytes) {
      Add(prio->sizeFieldOffset(), "prio-size",
          FormatText("PRIO chunk is %u bytes; it must be exactly 10",
                     prio->size));
      return;
    }
    std::vector<std::uint8_t> body;
    file_.ReadAt(prio->bodyOffset(), kPrioBodyBytes, body);
    // The size test guards Get32 against a body that the file cuts short or that could not be
    // read.
    if (body.size() == kPrioBodyBytes && Get32(body.data()) == 0) {
      Add(prio->bodyOffset(), "prio-first-zero",
          "PRIO first value is 0, so the bank's slot would count as free "
          "and the next load would take it");
    }
  }

  void CheckSamp() {
    const ChunkHeader* samp = scan_.Find("SAMP");
    if (!samp) return;
    const std::uint64_t pieces = SamplePiecesOf(samp->size);
    // The piece limit is tested first, so a chunk with too many pieces gets that fault alone and
    // UnloadableSampleSize is asked only about counts within the limit.
    if (pieces > kSamplePieces) {
      Add(samp->sizeFieldOffset(), "samp-pieces",
          FormatText("SAMP chunk of 0x%x bytes needs %llu sample pieces; "
                     "a bank holds at most %d (fewer than 0x%llx bytes)",
                     samp->size, static_cast<ull>(pieces), kSamplePieces,
                     static_cast<ull>(kSamplePieces * kSamplePieceBytes)));
    } else if (std::optional<std::string> why =
                   UnloadableSampleSize(samp->size)) {
      Add(samp->sizeFieldOffset(), "samp-last-piece",
          FormatText("SAMP chunk of 0x%x bytes cannot be loaded: %s",
                     samp->size, why->c_str()));
    }
  }

  void CheckPara() {
    const ChunkHeader* para = scan_.Find("PARA");
    if (!para) return;
    // The branches exclude one another, so a PARA size gets at most one fault here; the last one
    // sees only sizes from 2 bytes to kMaxParameterBytes.
    if (para->size < 2) {
      Add(para->sizeFieldOffset(), "para-small",
          FormatText("PARA chunk of %u bytes holds no parameter word "
                     "(at least 2 bytes are needed)",
                     para->size));
    } else if (para->size > kMaxParameterBytes) {
      Add(para->sizeFieldOffset(), "para-pages",
          FormatText("PARA chunk of 0x%x bytes needs more than two "
                     "parameter pages (at most 0x%llx bytes)",
                     para->size, static_cast<ull>(kMaxParameterBytes)));
    } else if (ParameterPagesOf(para->size).count == 2 &&
               ParameterPagesOf(para->size).words[1] == 0) {
      Add(para->sizeFieldOffset(), "para-empty-page",
          FormatText("PARA chunk of 0x%x bytes leaves parameter page 1 "
                     "without a word",
                     para->size));
    }
  }

  // Whether the bank's blocks find entries in a card's memory table; only
  // for a bank whose pieces and pages are otherwise sound.
  void CheckTableRoom() {
    const ChunkHeader* samp = scan_.Find("SAMP");
    const ChunkHeader* para = scan_.Find("PARA");
    // Repeats the size limits of CheckSamp and CheckPara, so that a chunk already refused for its
    // size does not bring a second fault about table entries.
    if (!samp || !para || para->size < 2 || para->size > kMaxParameterBytes ||
        SamplePiecesOf(samp->size) > kSamplePieces ||
        UnloadableSampleSize(samp->size))
      return;
    const TableRoom room = TableRoomOf(samp->size, para->size);
    if (std::optional<std::string> why = TableRoomFault(room)) {
      Add(samp->sizeFieldOffset(), "table-entries",
          FormatText("SAMP chunk of 0x%x bytes cannot be loaded: %s",
                     samp->size, why->c_str()));
    } else if (std::optional<std::string> why = TableRoomWarning(room)) {
      // A warning is considered only when there is no table fault. It goes to the caller's list,
      // outside the sorted faults, and is dropped when the caller gave no list.
      if (warnings_ != nullptr)
        warnings_->push_back(Fault{
            samp->sizeFieldOffset(), "factory-table-entries",
            FormatText("SAMP chunk of 0x%x bytes: %s", samp->size,
                       why->c_str())});
    }
  }

  // ---- IMAP ----

  void CheckImap() {
    const ChunkHeader* imap = scan_.Find("IMAP");
    if (!imap) return;
    // Checked before the read, because the whole body is held in memory and the declared size
    // could otherwise ask for a huge buffer.
    if (imap->size > kMaxImapBodyBytes) {
      Add(imap->sizeFieldOffset(), "imap-size",
          FormatText("IMAP chunk of 0x%x bytes is larger than any MIDI "
                     "mapping table the card takes (at most 0x%llx "
                     "bytes); its body is not read",
                     imap->size, static_cast<ull>(kMaxImapBodyBytes)));
      return;
    }
    std::vector<std::uint8_t> body;
    // Reads what the file really holds, so a body cut short is still checked as far as it goes.
    file_.ReadAt(imap->bodyOffset(), imap->available, body);
    // An odd last byte is dropped: 7 bytes make 3 words.
    const std::uint64_t words = body.size() / 2;
    const std::uint64_t base = imap->bodyOffset();
    // No range check here: the index must be below words, which the loop keeps by its own tests.
    auto word = [&](std::uint64_t i) { return Get16(&body[2 * i]); };
    auto at = [&](std::uint64_t i) { return base + 2 * i; };

    const ChunkHeader* para = scan_.Find("PARA");
    // Without a PARA chunk the page references cannot be judged.
    const bool havePages = para != nullptr;
    const ParameterPages pageInfo = havePages ? ParameterPagesOf(para->size)
                                              : ParameterPages{};
    const ParameterPages* pages = havePages ? &pageInfo : nullptr;

    // Carries over from the first list to the second, which starts right behind the first one's
    // end word.
    std::uint64_t pos = 0;
    for (int list = 0; list < 2; ++list) {
      const char* name = list == 0 ? "program list" : "second list";
      const std::uint64_t start = pos;
      std::uint64_t count = 0;
      bool ended = false;
      while (pos < words) {
        // Looked for only where an entry would start, so 0xFFFF as an entry's second or third word
        // does not end the list.
        if (word(pos) == kImapListEnd) {
          ended = true;
          break;
        }
        // Keeps word(pos + 2) inside the body. With 5 words and pos at 3, an entry would need
        // words 3 to 5, so the walk stops with ended still false.
        if (pos + kImapEntryWords > words) break;  // entry cut by the body end
        const std::uint16_t w0 = word(pos), w1 = word(pos + 1),
                            w2 = word(pos + 2);
        // The program is the low byte alone: 0x3C80 gives 128 and is reported. The entry is still
        // counted and its page reference still checked.
        if (list == 0 && (w0 & 0xFF) >= kMidiPrograms) {
          Add(at(pos), "imap-program",
              FormatText("IMAP program list entry %llu has program %d; "
                         "programs run 0..127 and the loader leaves it "
                         "out of the MIDI mapping",
                         static_cast<ull>(count), w0 & 0xFF));
        }
        // Equality and not "at least", so a list that is too long gives one fault, at its first
        // surplus entry, however many follow.
        if (list == 1 && count == kMaxSecondEntries) {
          Add(at(pos), "imap-second-count",
              FormatText("IMAP second list has more than %d entries; "
                         "the loader has room for %d",
                         kMaxSecondEntries, kMaxSecondEntries));
        }
        if (pages) {
          // The page is the high byte: 0x0140 names page 1. The offset is compared only once the
          // page is known to be one the bank has, so an entry gets one of the two faults at most.
          const int page = w1 >> 8;
          if (page >= pages->count) {
            Add(at(pos + 1), "imap-page",
                FormatText("IMAP %s entry %llu names parameter page %d; "
                           "the bank has %d",
                           name, static_cast<ull>(count), page, pages->count));
          } else if (w2 >= pages->words[page]) {
            Add(at(pos + 2), "imap-offset",
                FormatText("IMAP %s entry %llu points at word 0x%x of "
                           "parameter page %d, which has 0x%llx words",
                           name, static_cast<ull>(count), w2, page,
                           static_cast<ull>(pages->words[page])));
          }
        }
        ++count;
        pos += kImapEntryWords;
      }
      if (!ended) {
        // A body that the file cuts short is already a fault of its own.
        if (imap->complete()) {
          Add(at(start), "imap-unended",
              FormatText("IMAP %s is not ended by 0xFFFF inside the chunk "
                         "body (which ends at 0x%llx)",
                         name,
                         static_cast<ull>(imap->bodyOffset() + imap->size)));
        }
        // Without the end word of the first list the start of the second is unknown, so it is not
        // looked for.
        return;
      }
      ++pos;  // the end word
    }
  }

  // ---- RLOC ----

  struct ParaView {
    const ChunkHeader* chunk = nullptr;
    std::vector<std::uint8_t> bytes;  // as far as read (at most two pages)
    std::uint64_t words = 0;          // parameter words the size declares
    ParameterPages pages;
    std::uint64_t samplePieces = 0;
    bool hasSamp = false;

    std::uint64_t WordOffset(std::uint64_t w) const {
      return chunk->bodyOffset() + 2 * w;
    }
    std::optional<std::uint16_t> Word(std::uint64_t w) const {
      // Both bytes must be there: with 5 bytes read, word 2 would need 6 and has no value.
      if (2 * w + 2 > bytes.size()) return std::nullopt;
      return Get16(&bytes[2 * w]);
    }
  };

  void CheckRloc() {
    const ChunkHeader* rloc = scan_.Find("RLOC");
    if (!rloc) return;
    if (rloc->size % kRelocationEntryBytes != 0) {
      Add(rloc->sizeFieldOffset(), "rloc-size",
          FormatText("RLOC chunk is %u bytes, not a multiple of 6",
                     rloc->size));
    }

    ParaView para;
    para.chunk = scan_.Find("PARA");
    if (para.chunk) {
      const std::uint64_t want =
          std::min<std::uint64_t>(para.chunk->available, kMaxParameterBytes);
      file_.ReadAt(para.chunk->bodyOffset(), want, para.bytes);
      para.words = para.chunk->size / 2;
      para.pages = ParameterPagesOf(para.chunk->size);
    }
    if (const ChunkHeader* samp = scan_.Find("SAMP")) {
      para.hasSamp = true;
      para.samplePieces = SamplePiecesOf(samp->size);
    }

    // Whole records only, and only those the file holds: 20 bytes give 3 records and the last 2
    // bytes are left unread. A size that is no multiple of 6 therefore does not stop the check.
    const std::uint64_t entries = rloc->available / kRelocationEntryBytes;
    std::vector<std::uint8_t> batch;
    // Lives outside the batch loop, so that the first record of a batch is compared with the last
    // one of the batch before. The group state is a member for the same reason.
    std::optional<std::uint32_t> previous;
    for (std::uint64_t first = 0; first < entries; first += kRlocBatchEntries) {
      // The last batch may be short: 5000 entries are read as 4096 and then 904.
      const std::uint64_t n =
          std::min<std::uint64_t>(kRlocBatchEntries, entries - first);
      file_.ReadAt(rloc->bodyOffset() + first * kRelocationEntryBytes,
                   n * kRelocationEntryBytes, batch);
      if (batch.size() != n * kRelocationEntryBytes) return;  // read error
      for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t index = first + k;
        const std::uint8_t* rec = &batch[k * kRelocationEntryBytes];
        CheckEntry(para, index,
                   rloc->bodyOffset() + index * kRelocationEntryBytes,
                   Get32(rec), rec[4], previous);
      }
    }
  }

  // Checks one record from the outside in: its order, its place in PARA, the words it covers, its
  // place in a group, and last the parameter words it refers to. Records must be passed in chunk
  // order, as both the order test and the group test depend on the record before.
  void CheckEntry(const ParaView& para, std::uint64_t index,
                  std::uint64_t recordOffset, std::uint32_t offset,
                  std::uint8_t kind, std::optional<std::uint32_t>& previous) {
    const int span = RelocKindWords(kind);
    // Returns before previous is updated, so a skipped record has no part in the order or group
    // tests.
    if (span == 0) return;  // the loader skips kinds above 3
    const char* name = RelocKindName(kind);
    const auto i = static_cast<ull>(index);

    // Equal offsets are in order. The lower offset then becomes the new mark, so 0x10, 0x30, 0x20,
    // 0x28 gives one fault, at 0x20.
    if (previous && offset < *previous) {
      Add(recordOffset, "rloc-order",
          FormatText("RLOC entry %llu out of order (0x%x after 0x%x)", i,
                     offset, *previous));
    }
    previous = offset;
    if (!para.chunk) return;  // nothing to place it in; PARA is reported

    const std::uint64_t body = para.chunk->bodyOffset();
    // Counted in whole words, so the last byte of an odd-sized PARA lies outside.
    const std::uint64_t bodyEnd = body + 2 * para.words;
    if (offset < body || offset >= bodyEnd) {
      Add(recordOffset, "rloc-outside",
          FormatText("RLOC entry %llu (%s at 0x%x) lies outside the PARA "
                     "words (0x%llx..0x%llx)",
                     i, name, offset, static_cast<ull>(body),
                     static_cast<ull>(bodyEnd)));
      return;  // the loader never applies it
    }
    // Rounds down to a word: with the body at 0x100, offset 0x107 gives word 3 at 0x106. The odd
    // offset is reported below and the check goes on with that word.
    const std::uint64_t w = (offset - body) / 2;
    if ((offset - body) % 2 != 0) {
      Add(recordOffset, "rloc-misaligned",
          FormatText("RLOC entry %llu (%s at 0x%x) is not on a parameter "
                     "word; the loader takes the word at 0x%llx",
                     i, name, offset, static_cast<ull>(para.WordOffset(w))));
    }
    // The last word the entry covers: a span of 3 from word 10 ends at word 12.
    const std::uint64_t last = w + span - 1;
    if (last >= para.words) {
      Add(recordOffset, "rloc-outside",
          FormatText("RLOC entry %llu (%s at 0x%x) runs past the end of "
                     "the PARA words at 0x%llx",
                     i, name, offset, static_cast<ull>(bodyEnd)));
    } else if (para.pages.count == 2 && w < kParameterPageWords &&
               last >= kParameterPageWords) {
      Add(recordOffset, "rloc-straddle",
          FormatText("RLOC entry %llu (%s at 0x%x) runs across the end of "
                     "parameter page 0 at 0x%llx; the loader cannot carry "
                     "an entry into the next block",
                     i, name, offset,
                     static_cast<ull>(para.WordOffset(kParameterPageWords))));
    }
    // Reached also by entries that run past the end or across the pages, so these keep their place
    // in the group; one that starts outside PARA never gets here.
    FollowGroup(index, recordOffset, kind);

    if (kind == kMa2Loop) {
      // The fault is placed at the parameter word and not at the RLOC record, since the word is
      // what is wrong. A word the file does not hold is passed over.
      if (auto v = para.Word(w + 1); v && (*v & 1) == 0) {
        Add(para.WordOffset(w + 1), "rloc-loop-bit",
            FormatText("RLOC entry %llu: Ma2Loop word 0x%04x has bit 0 "
                       "clear",
                       i, *v));
      }
    } else if (kind == kMa2Page) {
      if (auto v = para.Word(w + 2)) {
        // Bits 6 to 12 hold the piece: 0x0140 names piece 5, which needs a bank of at least 6
        // pieces.
        const int piece = (*v >> 6) & 0x7F;
        if (!para.hasSamp) {
          Add(para.WordOffset(w + 2), "rloc-piece",
              FormatText("RLOC entry %llu: Ma2Page names sample piece %d "
                         "but the bank has no SAMP chunk",
                         i, piece));
        } else if (static_cast<std::uint64_t>(piece) >= para.samplePieces) {
          Add(para.WordOffset(w + 2), "rloc-piece",
              FormatText("RLOC entry %llu: Ma2Page names sample piece %d; "
                         "the bank has %llu",
                         i, piece, static_cast<ull>(para.samplePieces)));
        }
      }
    }
  }

  // The loader's group order: Ma2Page, Ma2Loop, MbPhiEnd, MbPhiEnd, with
  // BlockOffset anywhere. After a misplaced entry the check goes on as if
  // that entry had its own place in a group, so one stray entry gives one
  // report rather than a report for every entry of the groups after it.
  void FollowGroup(std::uint64_t index, std::uint64_t recordOffset,
                   std::uint8_t kind) {
    static const char* const kExpected[] = {"Ma2Page", "Ma2Loop", "MbPhiEnd",
                                            "MbPhiEnd"};
    // The state to go to depends on the kind met, not on whether it fitted. If a group lacks its
    // Ma2Page, its Ma2Loop is reported in state 0, the state becomes 2, and the two MbPhiEnd
    // entries then fit and lead back to 0.
    int next = 0;
    switch (kind) {
      case kMa2Page:
        next = 1;
        break;
      case kMa2Loop:
        next = 2;
        break;
      case kMbPhiEnd:
        // The first MbPhiEnd of a group leads to state 3, where the second is due; the second, or
        // a stray one, leads back to the start of a group.
        next = groupState_ == 2 ? 3 : 0;
        break;
      default:
        return;
    }
    // Judged against the state before this entry, so it has to be worked out before groupState_ is
    // changed.
    const bool fits =
        (kind == kMa2Page && groupState_ == 0) ||
        (kind == kMa2Loop && groupState_ == 1) ||
        (kind == kMbPhiEnd && (groupState_ == 2 || groupState_ == 3));
    if (!fits) {
      Add(recordOffset, "rloc-group",
          FormatText("RLOC entry %llu: %s out of group order (%s "
                     "expected)",
                     static_cast<ull>(index), RelocKindName(kind),
                     kExpected[groupState_]));
    }
    groupState_ = next;
  }

  BankFile& file_;
  std::vector<Fault>* warnings_;
  ChunkScan scan_;
  std::vector<Fault> faults_;
  // Index into kExpected of the kind due next, 0 to 3; 0 means that no group is open.
  int groupState_ = 0;
};

}  // namespace

// Warnings are appended, so entries already in the caller's list stay; null means none are wanted.
std::vector<Fault> CheckBank(BankFile& file, std::vector<Fault>* warnings) {
  return Checker(file, warnings).Run();
}

}  // namespace kestrun::banktool
