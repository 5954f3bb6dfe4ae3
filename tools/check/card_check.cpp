/*
 * Checks that the block table, slot records and MIDI mapping table of a sound card's memory agree
 * with one another, and adds what it learns to a CheckReport: findings for contradictions, notes
 * for states that are unusual but allowed. Most of the input is the ready-made CardView; the
 * card's own words are read for the MIDI mapping table alone. The checks go from the table as a
 * whole to its blocks, then the slots, then the MIDI mapping, and stop early when the control area
 * does not fit or the table has no end. The possible parameter page layouts of the slots are
 * worked out before the block checks, and the slot and MIDI checks share them.
 */
#include "tools/check/card_check.h"

#include <map>
#include <optional>
#include <string>

#include "platform/format_text.h"
#include "tools/check/midi_table.h"

namespace kestrun::check {
namespace {

// These three name the place a finding is about. Entry takes the number of the table entry (a
// block's index member), not the block's position in view_.blocks.
std::string Entry(int index) { return FormatText("table[%d]", index); }
std::string Slot(int slot) { return FormatText("slot %d", slot); }
std::string MidiWord(int word) { return FormatText("midi[%d]", word); }

// The upper half of a card word address, which picks one page of 0x10000 words: 0x2A0100 gives
// 0x002A. The lower half is what the MIDI table's 16-bit offsets and pointers hold.
std::uint16_t PageOf(std::uint32_t address) {
  return static_cast<std::uint16_t>(address >> 16);
}

// One pass over one card. It keeps references, so the card, the view and the report must outlive
// it, and it is meant for a single Run: a second one would add the same findings again.
class CardChecker {
 public:
  CardChecker(const CardWords& card, const CardView& view, CheckReport& report)
      : card_(card), view_(view), report_(report) {}

  void Run() {
    // With the control area outside memory this one finding stands alone. The later checks would
    // only add findings that follow from it.
    if (!view_.controlAreaInMemory) {
      report_.Add("card", view_.memMapAdd,
                  FormatText("MemMapAdd 0x%x: the control area (%u words) "
                             "does not fit in the card's 0x%x words",
                             view_.memMapAdd, kControlWords, view_.memorySize));
      return;
    }
    // This comes before the end marker test because it needs nothing but entry 0, so a wrong
    // memory size is told even for a table without an end.
    CheckEntryZero();
    // A negative endMarker means that none was found. The blocks depend on knowing where the table
    // stops, so the check ends here.
    if (view_.endMarker < 0) {
      report_.Add("table", view_.memMapAdd,
                  "no end marker (type 0xFFFF) among entries 1 to 63; the "
                  "blocks cannot be told from what follows them");
      return;
    }
    // Filled before CheckSlots and CheckMidiMapping, which read layouts_. A slot still without
    // options there would be taken for one whose parameter pages are at fault.
    for (int s = 0; s < kSlots; ++s)
      layouts_[s] = ParameterPageLayouts(view_, s);
    CheckBlocks();
    CheckControlArea();
    CheckSlots();
    CheckMidiMapping();
  }

 private:
  // Type and address are tested apart from each other, so an entry 0 that is wrong in both gives
  // two findings.
  void CheckEntryZero() {
    if (view_.EntryType(0) != kTypeMemorySize)
      report_.Add(Entry(0), view_.memMapAdd,
                  FormatText("type 0x%04x; entry 0 must hold the memory size "
                             "(type 0)",
                             view_.EntryType(0)));
    if (view_.EntryAddress(0) != view_.memorySize)
      report_.Add(Entry(0), view_.memMapAdd,
                  FormatText("memory size 0x%x, but the card has 0x%x words",
                             view_.EntryAddress(0), view_.memorySize));
  }

  // The tests on a block do not exclude one another: one block can be past the end of memory, out
  // of order and of a wrong type, and gets a finding for each.
  void CheckBlocks() {
    const std::vector<TableBlock>& blocks = view_.blocks;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const TableBlock& block = blocks[b];
      // The end is exclusive, so a block may end exactly at the memory size. A block that starts
      // outside memory gets the first finding only, since its end says nothing more.
      if (block.start >= view_.memorySize) {
        report_.Add(Entry(block.index), block.start,
                    FormatText("block at 0x%x lies outside the card's memory "
                               "(0x%x words)",
                               block.start, view_.memorySize));
      } else if (block.end > view_.memorySize) {
        report_.Add(Entry(block.index), block.start,
                    FormatText("block at 0x%x runs to 0x%llx, past the end of "
                               "memory (0x%x words)",
                               block.start,
                               static_cast<unsigned long long>(block.end),
                               view_.memorySize));
      }
      // Ascending addresses give lengths above 0, so equal addresses are caught here too. The
      // finding goes to the entry after the block, whose address is the one too low: after a block
      // at 0x500, an entry at 0x400 is reported. The last block has no entry after it and is held
      // against the memory size of entry 0.
      if (block.length() <= 0) {
        if (b + 1 < blocks.size())
          report_.Add(Entry(block.index + 1), blocks[b + 1].start,
                      FormatText("address 0x%x is not above 0x%x of entry %d: "
                                 "addresses must ascend",
                                 blocks[b + 1].start, block.start,
                                 block.index));
        else
          report_.Add(Entry(block.index), block.start,
                      FormatText("the last block, at 0x%x, does not end before "
                                 "the memory size 0x%x of entry 0",
                                 block.start, view_.EntryAddress(0)));
      }
      if (block.type == kTypeMemorySize)
        report_.Add(Entry(block.index), block.start,
                    "type 0 (the memory size) outside entry 0");
      // The slot number read out of a type can be above 7. It is reported here once; CheckSlots
      // tests the bound again before it uses the number as an index.
      if ((IsParameterType(block.type) || IsSampleType(block.type)) &&
          SlotOfType(block.type) >= kSlots)
        report_.Add(Entry(block.index), block.start,
                    FormatText("%s type 0x%04x names slot %d; slots are 0 to 7",
                               IsSampleType(block.type) ? "sample piece"
                                                        : "parameter page",
                               block.type, SlotOfType(block.type)));
    }
  }

  void CheckControlArea() {
    // A negative controlBlock means that no block starts at MemMapAdd. The loop below then reports
    // every block of the control area type as misplaced.
    if (view_.controlBlock < 0) {
      report_.Add("table", view_.memMapAdd,
                  FormatText("no entry has MemMapAdd 0x%x as its address",
                             view_.memMapAdd));
    } else {
      // controlBlock is a position in view_.blocks, while control.index is the table entry the
      // findings name.
      const TableBlock& control = view_.blocks[view_.controlBlock];
      if (control.type != kTypeControlArea)
        report_.Add(Entry(control.index), control.start,
                    FormatText("the block at MemMapAdd has type 0x%04x, not "
                               "the control area (3)",
                               control.type));
      if (control.length() != kControlWords)
        report_.Add(Entry(control.index), control.start,
                    FormatText("the control area's block is %lld words, not %u",
                               static_cast<long long>(control.length()),
                               kControlWords));
    }
    // The fixed order is control area, MIDI mapping, MIDI reserve. The block in the first place
    // after the control area may be missing (null) or of another type.
    const TableBlock* midi = view_.BlockAfterControl(1);
    const bool hasMidi = midi != nullptr && midi->type == kTypeMidiMapping;
    // A reserve block has its right place only behind a mapping block. Without one, reserve stays
    // null and the loop reports any reserve block there is.
    const TableBlock* reserve = hasMidi ? view_.BlockAfterControl(2) : nullptr;
    // The blocks are told apart by address, not by content, so block must stay a reference into
    // view_.blocks: a copy would differ from midi and reserve each time.
    for (std::size_t b = 0; b < view_.blocks.size(); ++b) {
      const TableBlock& block = view_.blocks[b];
      if (block.type == kTypeControlArea &&
          static_cast<int>(b) != view_.controlBlock)
        report_.Add(Entry(block.index), block.start,
                    FormatText("a control area block away from MemMapAdd 0x%x",
                               view_.memMapAdd));
      if (block.type == kTypeMidiMapping && &block != midi)
        report_.Add(
            Entry(block.index), block.start,
            "a MIDI mapping block that does not follow the control area");
      if (block.type == kTypeMidiReserve && &block != reserve)
        report_.Add(Entry(block.index), block.start,
                    "a MIDI reserve block that does not follow the MIDI "
                    "mapping table");
    }
  }

  // Goes both ways: first from the slots that hold a bank to the pages and pieces they need, then
  // from the blocks back to their slots, to find those left without a bank.
  void CheckSlots() {
    for (int s = 0; s < kSlots; ++s) {
      if (!view_.slots[s].used()) continue;
      const PageLayouts& layouts = layouts_[s];
      // No options means that the slot's parameter blocks allow no layout, for the reason in
      // problem. The finding names the entry at fault when there is one (problemEntry not
      // negative), else the slot, without an address. The sample pieces are checked in either
      // case.
      if (layouts.options.empty()) {
        std::optional<std::uint32_t> address;
        std::string where = Slot(s);
        if (layouts.problemEntry >= 0) {
          where = Entry(layouts.problemEntry);
          address = view_.EntryAddress(layouts.problemEntry);
        }
        report_.Add(where, address,
                    FormatText("slot %d holds a bank (prioFirst 0x%x) with %s",
                               s, view_.slots[s].prioFirst,
                               layouts.problem.c_str()));
      }
      CheckSamplePieces(s);
    }
    for (const TableBlock& block : view_.blocks) {
      if (!IsParameterType(block.type) && !IsSampleType(block.type)) continue;
      int s = SlotOfType(block.type);
      // A slot number past the last was reported by CheckBlocks; the bound here keeps it from
      // being used as an index.
      if (s < kSlots && !view_.slots[s].used())
        report_.Add(Entry(block.index), block.start,
                    FormatText("%s block of slot %d, which holds no bank",
                               IsSampleType(block.type) ? "sample piece"
                                                        : "parameter page",
                               s));
    }
  }

  // Piece k of a bank has kind k mod 16, and all pieces but the last are whole units. With n
  // pieces found, this fixes how many there must be of each kind and which kind may hold the short
  // piece.
  void CheckSamplePieces(int slot) {
    std::vector<SampleSegment> segments = SampleSegments(view_, slot);
    const int n = static_cast<int>(segments.size());
    std::array<int, 16> perClass{};
    const SampleSegment* partial = nullptr;
    for (const SampleSegment& seg : segments) {
      ++perClass[seg.pieceClass];
      if (seg.length == kUnitWords) continue;
      // The first short piece is remembered, and each further one is reported against it. partial
      // points into segments, which must not change while it is in use.
      if (partial != nullptr)
        report_.Add(Entry(seg.entry), seg.start,
                    FormatText("sample piece of slot %d at 0x%x is %u words: "
                               "only a bank's last piece is not a whole "
                               "0x40000-word unit, and slot %d has another "
                               "at 0x%x",
                               slot, seg.start, seg.length, slot,
                               partial->start));
      else
        partial = &seg;
    }
    for (int c = 0; c < 16; ++c) {
      // How many of the pieces 0 to n - 1 have kind c. With n = 18, kinds 0 and 1 need (17 - c) /
      // 16 + 1 = 2 pieces and kinds 2 to 15 need 1. The test n > c gives 0 to kinds not reached;
      // without it, n = 0 would ask for 1, as the division rounds toward zero.
      int expected = n > c ? (n - 1 - c) / 16 + 1 : 0;
      if (perClass[c] != expected)
        report_.Add(Slot(slot), std::nullopt,
                    FormatText("blocks of kind 0x%04x hold %d sample pieces; "
                               "pieces 0 to %d of the slot's %d need %d of "
                               "that kind",
                               SampleType(c, slot), perClass[c], n - 1, n,
                               expected));
    }
    // The short piece must be the last one, so its kind must be that of piece n - 1: of 18 pieces,
    // the last is 17 and its kind is 1.
    if (partial != nullptr && n > 0 && partial->pieceClass != (n - 1) % 16)
      report_.Add(Entry(partial->entry), partial->start,
                  FormatText("the short sample piece at 0x%x has kind 0x%04x, "
                             "but the last piece (%d) of slot %d has kind "
                             "0x%04x",
                             partial->start,
                             SampleType(partial->pieceClass, slot), n - 1, slot,
                             SampleType(n - 1, slot)));
  }

  // First makes sure that the mapping and reserve blocks are there, then reads the table and
  // checks its length, pointers, records and page words. A wrong reserve block is reported but
  // does not stop the rest.
  void CheckMidiMapping() {
    const TableBlock* midi = view_.BlockAfterControl(1);
    bool anyUsed = false;
    for (const SlotRecord& slot : view_.slots) anyUsed = anyUsed || slot.used();
    // Without a mapping block, what the slots hold decides: one used slot makes it a finding,
    // while a card with no bank at all gets a note only. Either way there is no table to read.
    if (midi == nullptr || midi->type != kTypeMidiMapping) {
      if (anyUsed)
        report_.Add(midi != nullptr ? Entry(midi->index) : std::string("table"),
                    view_.memMapAdd + kControlWords,
                    "a slot holds a bank, but no MIDI mapping block follows "
                    "the control area: the synthesizer cannot reach the bank");
      else
        report_.Note(
            "no MIDI mapping table follows the control area and no "
            "slot holds a bank: the card plays its ROM sound set, as "
            "in its factory state");
      return;
    }
    const TableBlock* reserve = view_.BlockAfterControl(2);
    if (reserve == nullptr || reserve->type != kTypeMidiReserve)
      report_.Add(
          reserve != nullptr ? Entry(reserve->index) : std::string("table"),
          reserve != nullptr ? std::optional<std::uint32_t>(reserve->start)
                             : std::nullopt,
          "no MIDI reserve block (type 5) follows the MIDI mapping "
          "block");
    else if (reserve->length() != kReserveWords)
      report_.Add(Entry(reserve->index), reserve->start,
                  FormatText("the MIDI reserve block is %lld words, not %u",
                             static_cast<long long>(reserve->length()),
                             kReserveWords));

    // Tested before the table is read. Its real length is in its own word 0, so at this point only
    // the part ahead of the second list can be asked for.
    if (!card_.Contains(midi->start, kMidiSecondListWord)) {
      report_.Add(Entry(midi->index), midi->start,
                  "the MIDI mapping table does not fit in memory");
      return;
    }
    MidiTable table = ReadMidiTable(card_, midi->start);
    const std::uint32_t at = table.address;
    // The synthesizer reads the table's own length from word 0 and never
    // looks past it, so words of the block after the table are room left
    // unused, not a fault; a load leaves two of them for each program number
    // above 127 in its bank, which the table has no sub-list for. A table
    // longer than its block runs into the reserve.
    const bool spareRoom = table.length < midi->length() &&
                           table.length >= kMidiSmallestTable &&
                           table.problem.empty();
    // A table shorter than its block is a note only when its length can be believed: at least the
    // smallest table, and no problem met in reading it. Otherwise any difference from the block's
    // length, shorter or longer, is a finding.
    if (spareRoom)
      report_.Note(FormatText(
          "the MIDI mapping table (midi[0]) is %u words and its block (%s) "
          "%lld words: the block's last %lld words are unused room, which "
          "the synthesizer never reads (a load leaves two for each program "
          "number above 127 in its bank)",
          table.length, Entry(midi->index).c_str(),
          static_cast<long long>(midi->length()),
          static_cast<long long>(midi->length() - table.length)));
    else if (table.length != midi->length())
      report_.Add(MidiWord(0), at,
                  FormatText("length %u words, but its block (%s) is %lld "
                             "words",
                             table.length, Entry(midi->index).c_str(),
                             static_cast<long long>(midi->length())));
    if (table.length < kMidiSmallestTable)
      report_.Add(MidiWord(0), at,
                  FormatText("length %u is below the %u words of a table "
                             "without entries",
                             table.length, kMidiSmallestTable));
    if (!table.problem.empty())
      report_.Add(MidiWord(table.problemWord), at + table.problemWord,
                  table.problem);
    // These run even after a finding about the length or a problem in reading, on whatever records
    // the table holds.
    CheckPointers(table);
    CheckRecords(table);
    CheckPageWords(table);
  }

  // A program with a sub-list must point at its first word. One without (subListWord negative) may
  // point anywhere from the second list to the end of the table.
  void CheckPointers(const MidiTable& table) {
    const std::uint16_t base = static_cast<std::uint16_t>(table.address);
    for (int p = 0; p < kMidiPrograms; ++p) {
      const int word = kMidiPointerWord + p;
      const std::uint16_t pointer = table.Pointer(p);
      // Pointers hold only the low 16 bits of an address, so the distance is taken modulo 0x10000
      // and comes out right when the table crosses a page boundary: with the table at 0x2FFF0,
      // pointer 0x0010 gives 0x0010 - 0xFFF0, which is word 0x20. Without the cast the difference
      // would be negative.
      const int pointsAt = static_cast<std::uint16_t>(pointer - base);
      const int subList = table.subListWord[p];
      if (subList >= 0 && pointsAt != subList) {
        report_.Add(MidiWord(word), table.address + word,
                    FormatText("program %d's pointer 0x%04x points at word %d; "
                               "its sub-list begins at word %d (0x%04x)",
                               p, pointer, pointsAt, subList,
                               static_cast<std::uint16_t>(base + subList)));
      } else if (subList < 0 &&
                 (pointsAt < kMidiSecondListWord ||
                  static_cast<std::uint32_t>(pointsAt) >= table.length)) {
        report_.Add(MidiWord(word), table.address + word,
                    FormatText("program %d's pointer 0x%04x points at word "
                               "%d, outside the table's lists",
                               p, pointer, pointsAt));
      }
    }
  }

  // Compares each record with the one just before it, so the records must come in table order.
  void CheckRecords(const MidiTable& table) {
    const MidiRecord* previous = nullptr;
    for (const MidiRecord& r : table.records) {
      const std::uint32_t address = table.address + r.word;
      // Key order counts within one list only. A change of program or of the displaced mark starts
      // a new list, whose first record may have lower keys.
      const bool sameList = previous != nullptr &&
                            previous->program == r.program &&
                            previous->displaced == r.displaced;
      if (r.program < 0 && r.key0 > 0xFF)
        report_.Add(MidiWord(r.word), address,
                    FormatText("key word 0x%04x of a second-list record is "
                               "above 0xff",
                               r.key0));
      if (sameList) {
        // Compares key0 first and key1 only on a tie: 1 when the previous record sorts after this
        // one. After keys 40, 100 the keys 40, 90 are out of order. Equal keys are a finding as
        // well, except among displaced records.
        int order = previous->key0 != r.key0
                        ? (previous->key0 < r.key0 ? -1 : 1)
                    : previous->key1 != r.key1
                        ? (previous->key1 < r.key1 ? -1 : 1)
                        : 0;
        if (order > 0 || (order == 0 && !r.displaced))
          report_.Add(MidiWord(r.word), address,
                      FormatText("record with keys %u, %u out of key order "
                                 "(after %u, %u)",
                                 r.key0, r.key1, previous->key0,
                                 previous->key1));
      }
      // Moves on even past a record out of order, so one low record does not make those after it
      // look wrong: of key0 values 10, 50, 20, 30 only 20 is reported.
      previous = &r;
      CheckRecordTarget(table, r, address);
    }
  }

  // Follows a record to the parameter data it names. Each test makes the next one possible, so the
  // first failure ends the check with one finding.
  void CheckRecordTarget(const MidiTable& table, const MidiRecord& r,
                         std::uint32_t address) {
    // A page reference is twice the slot plus the page: 13 is page 1 of slot 6.
    const int slot = r.pageRef / 2;
    const int page = r.pageRef % 2;
    if (slot >= kSlots) {
      report_.Add(MidiWord(r.word), address,
                  FormatText("page reference %u names no slot", r.pageRef));
      return;
    }
    if (!view_.slots[slot].used()) {
      report_.Add(MidiWord(r.word), address,
                  FormatText("page reference %u names slot %d, which holds no "
                             "bank",
                             r.pageRef, slot));
      return;
    }
    const PageLayout* layout = ChosenLayout(table, slot);
    if (layout == nullptr) return;  // the slot's own finding says why
    if (!layout->pages[page]) {
      report_.Add(MidiWord(r.word), address,
                  FormatText("page reference %u names parameter page %d of "
                             "slot %d, which has no such page",
                             r.pageRef, page, slot));
      return;
    }
    const PageSpan& span = *layout->pages[page];
    // The record gives the low 16 bits and the parameter page's start gives the rest. For a page
    // from 0x30100 to 0x301FF, offset 0x0180 is word 0x30180, inside, and 0x0200 is word 0x30200,
    // outside.
    const std::uint32_t object = (span.start & 0xFFFF0000u) | r.offset;
    if (object < span.start || object >= span.start + span.length)
      report_.Add(MidiWord(r.word), address,
                  FormatText("offset 0x%04x gives card word 0x%x, outside "
                             "parameter page %d of slot %d (0x%x to 0x%x)",
                             r.offset, object, page, slot, span.start,
                             span.start + span.length - 1));
  }

  // The page words a layout asks for: page of each page, 0 for a missing one.
  static std::array<std::uint16_t, 2> PageWordsOf(const PageLayout& layout) {
    std::array<std::uint16_t, 2> words{};
    for (int j = 0; j < 2; ++j)
      if (layout.pages[j]) words[j] = PageOf(layout.pages[j]->start);
    return words;
  }

  // The slot's layout that the table's two page words agree with, or null when the slot has none.
  // CheckRecordTarget and CheckPageWords both ask here, so they judge a slot by the same layout.
  // The pointer leads into layouts_.
  const PageLayout* ChosenLayout(const MidiTable& table, int slot) {
    const PageLayouts& layouts = layouts_[slot];
    if (layouts.options.empty()) return nullptr;
    for (const PageLayout& layout : layouts.options) {
      std::array<std::uint16_t, 2> words = PageWordsOf(layout);
      if (table.PageWord(2 * slot) == words[0] &&
          table.PageWord(2 * slot + 1) == words[1])
        return &layout;
    }
    // No layout agrees with the page words. The first one then serves as the measure, and
    // CheckPageWords reports how the words differ from it.
    return &layouts.options.front();
  }

  // A slot without a bank must have two page words of 0; a slot with one must have the pages of
  // its chosen layout, with 0 for a page it lacks.
  void CheckPageWords(const MidiTable& table) {
    std::array<bool, kSlots> referenced{};
    for (const MidiRecord& r : table.records)
      if (r.pageRef / 2 < kSlots) referenced[r.pageRef / 2] = true;
    for (int s = 0; s < kSlots; ++s) {
      const std::uint16_t w0 = table.PageWord(2 * s);
      const std::uint16_t w1 = table.PageWord(2 * s + 1);
      // The page words follow the length in word 0, two for each slot: slot 3 has midi[7] and
      // midi[8].
      const int word0 = 1 + 2 * s;
      if (!view_.slots[s].used()) {
        for (int j = 0; j < 2; ++j) {
          std::uint16_t w = j == 0 ? w0 : w1;
          if (w != 0)
            report_.Add(MidiWord(word0 + j), table.address + word0 + j,
                        FormatText("page word 0x%04x for page %d of slot %d, "
                                   "which holds no bank",
                                   w, j, s));
        }
        continue;
      }
      // A bank that the table ignores altogether is allowed and gets a note. If a record refers to
      // the slot, or just one of the words is set, the words are compared with the layout as
      // usual.
      if (!referenced[s] && w0 == 0 && w1 == 0) {
        report_.Note(
            FormatText("slot %d holds a bank that the MIDI mapping "
                       "table does not refer to; the table refers to "
                       "the last bank loaded",
                       s));
        continue;
      }
      const PageLayout* layout = ChosenLayout(table, s);
      // CheckSlots has already reported a slot without a layout, and there is nothing to compare
      // its words with.
      if (layout == nullptr) continue;
      std::array<std::uint16_t, 2> expected = PageWordsOf(*layout);
      for (int j = 0; j < 2; ++j) {
        std::uint16_t w = j == 0 ? w0 : w1;
        if (w == expected[j]) continue;
        std::string where =
            layout->pages[j]
                ? FormatText("its parameter page %d lies at 0x%x (page 0x%04x)",
                             j, layout->pages[j]->start, expected[j])
                : FormatText("it has no parameter page %d (page word 0)", j);
        report_.Add(MidiWord(word0 + j), table.address + word0 + j,
                    FormatText("page word 0x%04x for page %d of slot %d, but "
                               "%s",
                               w, j, s, where.c_str()));
      }
    }
  }

  const CardWords& card_;
  const CardView& view_;
  CheckReport& report_;
  // By slot number; filled once in Run and left unchanged after that, as ChosenLayout hands out
  // pointers into it.
  std::array<PageLayouts, kSlots> layouts_;
};

}  // namespace

// The view must describe this same card: block addresses come from the view, and the MIDI table is
// then read from the card at one of them. Findings are added to what the report already holds.
void CheckCard(const CardWords& card, const CardView& view,
               CheckReport& report) {
  CardChecker(card, view, report).Run();
}

}  // namespace kestrun::check
