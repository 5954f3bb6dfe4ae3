/*
 * Checks the relocation of parameter words by building small bank files, reading their entries
 * into a table and applying that table to in-memory copies of the words. The usual path is
 * OpenBank, ReadRelocationTable, then one or more ApplyRelocations calls that share a
 * RelocationGroup, so a group left open by one call is the starting state of the next. Helpers
 * turn word indices into file offsets and replay an upload piece by piece. Results are judged by
 * the patched words, the words to send, the group and the exact list of reported messages. The
 * last tests look at the table alone, with long and truncated chunks.
 */
#include "bank/relocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bank/test_bank_builder.h"

namespace kestrun {
namespace {

using fixtures::Bytes;
using fixtures::TestBankBuilder;
using fixtures::UniqueFile;

// Keeps reports in arrival order, so a test can compare the whole list and catch an extra or
// repeated message as well as a missing one. Tests that run several cases clear it themselves
// between cases.
class RecordingReporter : public ErrorReporter {
 public:
  void ReportError(const std::string& text) override {
    messages.push_back(text);
  }
  std::vector<std::string> messages;
};

struct Rloc {
  std::uint32_t offset;  // byte offset in the file
  std::uint8_t kind;
};

// Lays the entries out as the 6-byte records the reader expects, in the order given. Nothing is
// sorted, so a test can build a chunk whose offsets go down.
Bytes RlocBody(const std::vector<Rloc>& entries) {
  Bytes body;
  for (const Rloc& e : entries) {
    fixtures::AppendU32(body, e.offset);
    body.push_back(e.kind);
    // The filler is not zero, so a reader that took this byte as part of the kind or of the next
    // offset would give visibly wrong entries.
    body.push_back(0xEE);  // the unread sixth byte
  }
  return body;
}

Bytes Words(const std::vector<std::uint16_t>& words) {
  Bytes out;
  for (std::uint16_t w : words) fixtures::AppendU16(out, w);
  return out;
}

// Every fixture bank starts with its "PARA" chunk, so parameter word i lies
// at byte 8 + 2i of the file.
constexpr std::uint32_t kParaData = 8;
// Word 3, for example, lies at byte 8 + 6 = 14. The result serves both as an entry's offset and as
// a block's fileOffset, so the two can be subtracted to find a word's index in a piece.
constexpr std::uint32_t At(int word) { return kParaData + 2 * word; }

// "PARA" has to be the first chunk, because At() counts from its fixed place in the file. Callers
// test the returned handle before reading from it.
UniqueFile OpenBank(const std::vector<std::uint16_t>& para,
                    const std::vector<Rloc>& entries) {
  return TestBankBuilder()
      .Chunk("PARA", Words(para))
      .Chunk("RLOC", RlocBody(entries))
      .Open();
}

// Describes a run of parameter words as a block. ApplyRelocations uses only its fileOffset and the
// high byte of its kind; the base is a separate argument, so a test that cares about the base must
// pass one that agrees with cardAddress.
BankBlock ParameterBlock(int firstWord, int length, int slot = 1,
                         CardAddress cardAddress = 0x30000) {
  BankBlock block;
  block.cardAddress = cardAddress;
  block.fileOffset = At(firstWord);
  block.length = length;
  // The slot goes in the high byte, where ApplyRelocations finds it with kind >> 8. Slot 7 is the
  // highest it accepts, and 0xFF still fits in the 16 bits.
  block.kind = static_cast<std::uint16_t>(slot * 256 + kParameterKind);
  return block;
}

// One call of ApplyRelocations in a block's upload: the piece of `words`
// words that starts at parameter word `first`, and what the call gives back.
// The steps of a test spell out where each next piece starts.
struct PieceStep {
  int first;
  int words;
  int result;
  int wordsToSend;
  std::vector<std::uint16_t> sent;  // the first wordsToSend words, relocated
};

// Relocates the pieces of one parameter block, which starts at parameter
// word `blockFirst` and is uploaded at `cardAddress`, one step at a time.
void ExpectPieces(const std::vector<std::uint16_t>& para, int blockFirst,
                  int blockLength, CardAddress cardAddress,
                  const std::vector<PieceStep>& steps,
                  const SamplePieceAddresses& samples,
                  const RelocationTable& table, RelocationGroup& group,
                  ErrorReporter& errors) {
  BankBlock block = ParameterBlock(blockFirst, blockLength, 1, cardAddress);
  // The base is taken once and stays the same for all pieces of the block, because a BlockOffset
  // entry adds the place of the block and not that of the piece. 0x30010 gives 0x0010.
  const auto base = static_cast<std::uint16_t>(cardAddress & 0xFFFF);
  for (const PieceStep& step : steps) {
    SCOPED_TRACE("piece at word " + std::to_string(step.first));
    // Only the file offset moves from piece to piece. An entry's word index is its offset minus
    // this one, halved, so a stale value would patch the wrong words or skip the entry.
    block.fileOffset = At(step.first);
    // The piece is copied from the unpatched words, as a fresh read from the file would give it. A
    // word held back by a cut therefore starts the next piece with its original value.
    std::vector<std::uint16_t> piece(para.begin() + step.first,
                                     para.begin() + step.first + step.words);
    // No call sets -1, so a path that forgot to set the count would show up here.
    int wordsToSend = -1;
    EXPECT_EQ(step.result,
              ApplyRelocations(block, piece.data(), step.words, samples, base,
                               table, group, errors, wordsToSend));
    // This one is an ASSERT because the count is used below as an iterator offset into the piece;
    // a wrong value could run past its end.
    ASSERT_EQ(step.wordsToSend, wordsToSend);
    EXPECT_EQ(step.sent, std::vector<std::uint16_t>(
                             piece.begin(), piece.begin() + wordsToSend));
  }
}

// googletest builds a new fixture object for each test, so the group starts closed and the sample
// addresses start at zero. Tests that loop over cases declare their own group inside the loop,
// since this one would carry over from case to case.
class RelocationTest : public ::testing::Test {
 protected:
  SamplePieceAddresses samples_{};
  RelocationGroup group_;
  RecordingReporter errors_;
};

// --- The four kinds on their example words --------------------------------

TEST_F(RelocationTest, EachKindRewritesItsWords) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> para;
    std::vector<Rloc> entries;
    int sampleIndex;
    CardAddress sampleAddress;
    CardAddress cardAddress;  // low 16 bits are the base
    std::vector<std::uint16_t> expected;
    int state;
    int pageIndex;
  };
  // Ma2Page on 0x20C5: bits 6-12 give index 3, 0x20C5 & 0xE03F leaves 0x2005, and unit 5 adds
  // 0x140, making 0x2145. Ma2Loop on 0x0001, 0x2341: t = 0x1234, plus 0x10 << 10 = 0x4000, is
  // 0x5234, stored as 0x0005, 0x2341. MbPhiEnd on 0x5678, 0x0012: 0x125678 + (0x10 << 14) =
  // 0x165678. Loop and phi cases need the earlier entries of the group before them, or they would
  // be refused.
  const Case cases[] = {
      {"BlockOffset adds the base modulo 0x10000",
       {0x1111, 0x9000, 0x2222},
       {{At(1), kBlockOffset}},
       0,
       0,
       0x48000,
       {0x1111, 0x1000, 0x2222},
       0,
       0},
      {"BlockOffset on an odd offset patches the word it falls in",
       {0x1111, 0x0001, 0x2222},
       {{At(1) + 1, kBlockOffset}},
       0,
       0,
       0x40123,
       {0x1111, 0x0124, 0x2222},
       0,
       0},
      {"Ma2Page takes the piece index and puts in the unit number",
       {0x1111, 0x2222, 0x20C5},
       {{At(0), kMa2Page}},
       3,
       5 * 0x40000,
       0x30000,
       {0x1111, 0x2222, 0x2145},
       1,
       3},
      {"Ma2Page takes all seven index bits; the unit number wraps",
       {0x1111, 0x2222, 0xFFFF},
       {{At(0), kMa2Page}},
       127,
       0xFFFC0000,
       0x30000,
       // 0xE03F + (0x3FFF << 6) = 0x10DFFF, kept to 16 bits.
       {0x1111, 0x2222, 0xDFFF},
       1,
       127},
      {"Ma2Loop adds the offset within the unit",
       {0x0000, 0x0000, 0x00C0, 0x0001, 0x2341},
       {{At(0), kMa2Page}, {At(3), kMa2Loop}},
       3,
       5 * 0x40000 + 0x10,
       0x30000,
       {0x0000, 0x0000, 0x0140, 0x0005, 0x2341},
       2,
       3},
      {"Ma2Loop sets bits 0-3 of its second word to 0001",
       {0x0000, 0x0000, 0x0040, 0xFFFF, 0xFFFF},
       {{At(0), kMa2Page}, {At(3), kMa2Loop}},
       1,
       0x3FFFF,
       0x30000,
       // t = 0xFFFFFFF + (0x3FFFF << 10) = 0x1FFFFBFF: bit 28 is dropped.
       {0x0000, 0x0000, 0x0000, 0xFFFF, 0xBFF1},
       2,
       1},
      {"MbPhiEnd adds the offset within the unit, low word first",
       {0x0000, 0x0000, 0x00C0, 0x0001, 0x2341, 0x5678, 0x0012},
       {{At(0), kMa2Page}, {At(3), kMa2Loop}, {At(5), kMbPhiEnd}},
       3,
       5 * 0x40000 + 0x10,
       0x30000,
       {0x0000, 0x0000, 0x0140, 0x0005, 0x2341, 0x5678, 0x0016},
       3,
       3},
      {"MbPhiEnd carries from the low word and wraps at 2^32",
       {0x0000, 0x0000, 0x0040, 0x0001, 0x0001, 0xC000, 0xFFFF},
       {{At(0), kMa2Page}, {At(3), kMa2Loop}, {At(5), kMbPhiEnd}},
       1,
       0x40001,
       0x30000,
       {0x0000, 0x0000, 0x0040, 0x0001, 0x4001, 0x0000, 0x0000},
       3,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Most cases leave the group open, and a Ma2Page entry is refused unless the state is 0, so
    // the group cannot be shared between cases.
    RelocationGroup group;
    errors_.messages.clear();
    samples_ = {};
    // The other addresses are zero, so an entry that picked the wrong index would add nothing and
    // miss the expected words.
    samples_[c.sampleIndex] = c.sampleAddress;
    UniqueFile file = OpenBank(c.para, c.entries);
    ASSERT_TRUE(file);
    std::vector<std::uint16_t> piece = c.para;
    const RelocationTable table = ReadRelocationTable(file.get());
    int wordsToSend = -1;
    const BankBlock block =
        ParameterBlock(0, static_cast<int>(piece.size()), 1, c.cardAddress);
    // The cast keeps the low 16 bits as the base: card address 0x48000 gives 0x8000, and 0x9000 +
    // 0x8000 = 0x11000 is stored as 0x1000.
    EXPECT_EQ(kRelocationComplete,
              ApplyRelocations(block, piece.data(),
                               static_cast<int>(piece.size()), samples_,
                               static_cast<std::uint16_t>(c.cardAddress), table,
                               group, errors_, wordsToSend));
    // The whole piece is compared, so a write to a neighbouring word fails the case too.
    EXPECT_EQ(c.expected, piece);
    EXPECT_EQ(static_cast<int>(piece.size()), wordsToSend);
    EXPECT_EQ(c.state, group.state);
    EXPECT_EQ(c.pageIndex, group.pageIndex);
    EXPECT_TRUE(errors_.messages.empty());
  }
}

// The second word 0x2340 has bit 0 clear, and that bit is tested before either loop word is
// written. The Ma2Page entry ahead of it has already patched word 2 in the same call, so only the
// loop's own words are checked for being unchanged; with wordsToSend at 0 none of the piece goes
// out.
TEST_F(RelocationTest, Ma2LoopWithBitZeroClearIsRefusedUntouched) {
  samples_[3] = 5 * 0x40000 + 0x10;
  const std::vector<std::uint16_t> para = {0x0000, 0x0000, 0x00C0, 0x0001,
                                           0x2340};
  UniqueFile file = OpenBank(para, {{At(0), kMa2Page}, {At(3), kMa2Loop}});
  ASSERT_TRUE(file);
  std::vector<std::uint16_t> piece = para;
  const RelocationTable table = ReadRelocationTable(file.get());
  int wordsToSend = -1;
  EXPECT_EQ(kRelocationFailed,
            ApplyRelocations(ParameterBlock(0, 5), piece.data(), 5, samples_, 0,
                             table, group_, errors_, wordsToSend));
  EXPECT_EQ(
      std::vector<std::string>{"assume Ma2 Loop and not Ma2 xfer object!"},
      errors_.messages);
  EXPECT_EQ(0x0001, piece[3]);
  EXPECT_EQ(0x2340, piece[4]);
  // The refusal closes the group that the page entry had opened, so the state is back at 0 and not
  // left at 1.
  EXPECT_EQ(0, group_.state);
  EXPECT_EQ(0, wordsToSend);
}

// --- The group state, one entry per piece ---------------------------------

TEST_F(RelocationTest, GroupStateFollowsTheEntriesAcrossPieces) {
  // One entry and what its call must give. {3, 2, 0, phi} reads as: a MbPhiEnd entry fails with
  // result 2, leaves state 0 and reports the phi message. Steps without a message must report
  // nothing.
  struct Step {
    std::uint8_t kind;
    int result;
    int state;  // after the step
    const char* message = nullptr;
    bool loopBit = true;  // bit 0 of a Ma2Loop entry's second word
  };
  const char* page =
      "Ma2 Page change, whereas loop, phi, end not updated for last one.";
  const char* loop = "Ma2 Loop change, whereas page wasn't the last relloc.";
  const char* object = "assume Ma2 Loop and not Ma2 xfer object!";
  const char* phi = "Mb end or phi unexpected relloc";
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  // Together the sequences try the three relocating kinds in all four states. A refusal sets the
  // state to 0, so after one the steps have to open a new group with a page entry, and a loop if
  // needed, before they can test the same state again.
  const Sequence sequences[] = {
      {"a whole group, then a phi too many",
       {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {3, 0, 0}, {3, 2, 0, phi}}},
      {"no group open: loop and phi are refused, page opens one",
       {{2, 2, 0, loop}, {3, 2, 0, phi}, {1, 0, 1}}},
      {"page taken: a second page, a phi, a loop on a transfer object",
       {{1, 0, 1},
        {1, 2, 0, page},
        {1, 0, 1},
        {3, 2, 0, phi},
        {1, 0, 1},
        {2, 2, 0, object, false},
        {1, 0, 1}}},
      {"loop relocated: page and loop are refused",
       {{1, 0, 1},
        {2, 0, 2},
        {1, 2, 0, page},
        {1, 0, 1},
        {2, 0, 2},
        {2, 2, 0, loop}}},
      {"first phi or end relocated: page and loop are refused",
       {{1, 0, 1},
        {2, 0, 2},
        {3, 0, 3},
        {1, 2, 0, page},
        {1, 0, 1},
        {2, 0, 2},
        {3, 0, 3},
        {2, 2, 0, loop}}},
      {"kinds 0, 4 and 0x80 change nothing in any state",
       {{0, 0, 0},
        {4, 0, 0},
        {0x80, 0, 0},
        {1, 0, 1},
        {0, 0, 1},
        {4, 0, 1},
        {0x80, 0, 1},
        {2, 0, 2},
        {0, 0, 2},
        {4, 0, 2},
        {0x80, 0, 2},
        {3, 0, 3},
        {0, 0, 3},
        {4, 0, 3},
        {0x80, 0, 3},
        {3, 0, 0}}},
  };
  // Unit 1 with offset 0 within the unit: loop and phi entries add nothing here, as these
  // sequences are about the state and not the patched words.
  samples_[1] = 0x40000;
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    RelocationGroup group;
    // Step k's entry lies at word 3k and its piece is words 3k..3k+2.
    std::vector<std::uint16_t> para;
    std::vector<Rloc> entries;
    for (std::size_t k = 0; k < sequence.steps.size(); ++k) {
      // The entry sits on the first of its three words, and the widest kind, Ma2Page, reaches word
      // w + 2. It therefore always fits, and no result here can be a cut.
      const Step& step = sequence.steps[k];
      para.push_back(0x0000);
      // 0x0011 has bit 0 set and passes as a loop; 0x0010 has it clear and is taken for a transfer
      // object. Kinds other than Ma2Loop do not test the bit.
      para.push_back(step.loopBit ? 0x0011 : 0x0010);
      para.push_back(0x0040);  // piece index 1 for a Ma2Page entry
      entries.push_back({At(static_cast<int>(3 * k)), step.kind});
    }
    UniqueFile file = OpenBank(para, entries);
    ASSERT_TRUE(file);
    // One table serves all steps of the sequence. Entries of the other steps lie outside the
    // current piece and are skipped, so each call meets exactly one entry.
    const RelocationTable table = ReadRelocationTable(file.get());
    for (std::size_t k = 0; k < sequence.steps.size(); ++k) {
      const Step& step = sequence.steps[k];
      SCOPED_TRACE("step " + std::to_string(k));
      errors_.messages.clear();
      std::vector<std::uint16_t> piece(para.begin() + 3 * k,
                                       para.begin() + 3 * k + 3);
      int wordsToSend = -1;
      EXPECT_EQ(step.result,
                ApplyRelocations(ParameterBlock(static_cast<int>(3 * k), 3),
                                 piece.data(), 3, samples_, 0, table, group,
                                 errors_, wordsToSend));
      EXPECT_EQ(step.state, group.state);
      std::vector<std::string> expected;
      // With no message the expected list stays empty, which also proves that a successful step is
      // silent.
      if (step.message) expected.push_back(step.message);
      EXPECT_EQ(expected, errors_.messages);
    }
  }
}

// --- Entries at the end of a piece ----------------------------------------

TEST_F(RelocationTest, EntriesAtTheEndOfAPiece) {
  // One entry near the end of a short piece, met in a chosen group state. The fields after words
  // are what the call must return and leave behind.
  struct Case {
    const char* name;
    int state;  // reached before the piece
    std::uint8_t kind;
    std::uint32_t entryByte;  // from the piece's first byte
    int words;
    int result;
    int wordsToSend;
    int stateAfter;
    const char* message;
    bool pieceChanged;
  };
  const char* loop = "Ma2 Loop change, whereas page wasn't the last relloc.";
  const char* page =
      "Ma2 Page change, whereas loop, phi, end not updated for last one.";
  // In a piece of 4 words, byte 6 is word 3. A two-word entry there needs word 4, which is
  // outside, so the call is cut with 3 words to send. A Ma2Page at byte 4 is word 2 and also needs
  // word 4, so only 2 can be sent. Page and loop test the state before the bounds and can be
  // refused at once; MbPhiEnd tests the bounds first, so it waits even in states 0 and 1, where it
  // would be refused once it fits.
  const Case cases[] = {
      {"BlockOffset on the last word is applied", 0, kBlockOffset, 6, 4, 0, 4,
       0, nullptr, true},
      {"an entry on the byte after the piece waits for the next one", 0,
       kMa2Loop, 8, 4, 0, 4, 0, nullptr, false},
      {"an entry on the odd last byte belongs to the last word", 0,
       kBlockOffset, 7, 4, 0, 4, 0, nullptr, true},
      {"Ma2Page on the last word: one word less", 0, kMa2Page, 6, 4, 1, 3, 0,
       nullptr, false},
      {"Ma2Page on the second-to-last word: the piece ends before it", 0,
       kMa2Page, 4, 4, 1, 2, 0, nullptr, false},
      {"Ma2Page near the end in an open group: the state test comes first", 1,
       kMa2Page, 4, 4, 2, 0, 0, page, false},
      {"Ma2Loop on the last word in state 1 waits", 1, kMa2Loop, 6, 4, 1, 3, 1,
       nullptr, false},
      {"Ma2Loop on the last word in state 0: the state test comes first", 0,
       kMa2Loop, 6, 4, 2, 0, 0, loop, false},
      {"MbPhiEnd on the last word in state 0 waits", 0, kMbPhiEnd, 6, 4, 1, 3,
       0, nullptr, false},
      {"MbPhiEnd on the last word in state 1 waits", 1, kMbPhiEnd, 6, 4, 1, 3,
       1, nullptr, false},
      {"MbPhiEnd on the last word in state 2 waits", 2, kMbPhiEnd, 6, 4, 1, 3,
       2, nullptr, false},
      {"MbPhiEnd on the last word in state 3 waits", 3, kMbPhiEnd, 6, 4, 1, 3,
       3, nullptr, false},
      {"a one-word piece that cannot hold its entry sends nothing", 2,
       kMbPhiEnd, 0, 1, 1, 0, 2, nullptr, false},
      {"a two-word piece that cannot hold a Ma2Page sends nothing", 0, kMa2Page,
       0, 2, 1, 0, 0, nullptr, false},
  };
  // The opening's Ma2Page word 0x0040 selects index 1, so this is the address the group entries
  // use.
  samples_[1] = 0x40000;
  // Words 0..9 open a group as far as the case needs (Ma2Page at 0, Ma2Loop
  // at 3, MbPhiEnd at 5); the piece under test starts at word 20.
  const std::vector<std::uint16_t> opening = {0, 0, 0x0040, 0, 0x0011,
                                              0, 0, 0,      0, 0};
  const std::vector<Rloc> groupEntries = {
      {At(0), kMa2Page}, {At(3), kMa2Loop}, {At(5), kMbPhiEnd}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelocationGroup group;
    errors_.messages.clear();
    std::vector<std::uint16_t> para = opening;
    // Words 10 to 29 get a nonzero filler. The piece under test is taken from there, well clear of
    // the opening words.
    para.resize(30, 0x0101);
    // The number of group entries equals the state wanted: none leaves 0, page gives 1, page and
    // loop give 2, and all three give 3.
    std::vector<Rloc> entries(groupEntries.begin(),
                              groupEntries.begin() + c.state);
    // The entry under test lies after the group entries both in the file and in the chunk, so the
    // offsets ascend and the early stop of the table scan is in use.
    entries.push_back({At(20) + c.entryByte, c.kind});
    UniqueFile file = OpenBank(para, entries);
    ASSERT_TRUE(file);
    const RelocationTable table = ReadRelocationTable(file.get());
    int wordsToSend = -1;
    std::vector<std::uint16_t> first(para.begin(), para.begin() + 10);
    // This call runs the opening words only, to bring the group to the state of the case. The
    // entry under test is past its end and is not touched.
    ASSERT_EQ(kRelocationComplete,
              ApplyRelocations(ParameterBlock(0, 10), first.data(), 10,
                               samples_, 0, table, group, errors_,
                               wordsToSend));
    // The case means nothing from another starting state, so it stops here if the opening did not
    // reach the right one.
    ASSERT_EQ(c.state, group.state);

    const std::vector<std::uint16_t> original(para.begin() + 20,
                                              para.begin() + 20 + c.words);
    std::vector<std::uint16_t> piece = original;
    // The base must not be 0 here: with 0x0100 a BlockOffset turns the filler 0x0101 into 0x0201,
    // while with 0 the piece would look untouched.
    EXPECT_EQ(c.result,
              ApplyRelocations(ParameterBlock(20, c.words), piece.data(),
                               c.words, samples_, 0x0100, table, group, errors_,
                               wordsToSend));
    EXPECT_EQ(c.wordsToSend, wordsToSend);
    EXPECT_EQ(c.stateAfter, group.state);
    std::vector<std::string> expected;
    if (c.message) expected.push_back(c.message);
    EXPECT_EQ(expected, errors_.messages);
    // A cut or refused entry must not leave a half-made patch, since its words are meant to be
    // processed whole or not at all.
    EXPECT_EQ(c.pieceChanged, piece != original);
  }
}

// A Ma2Page entry whose third word falls just past the piece: ending the
// piece just before the entry's word brings the whole entry into the next
// piece. Sending one word less would leave the entry's word behind and the
// Ma2Loop after it would refuse a correct bank.
TEST_F(RelocationTest, Ma2PageOnTheSecondToLastWordIsAppliedInTheNextPiece) {
  samples_[2] = 7 * 0x40000 + 0x3;
  const std::vector<std::uint16_t> para = {0xAAAA, 0xBBBB, 0x1111, 0x2222,
                                           0x0080, 0x0001, 0x0011};
  UniqueFile file = OpenBank(para, {{At(2), kMa2Page}, {At(5), kMa2Loop}});
  ASSERT_TRUE(file);
  // In the first piece the page is at w = 2 and needs word 4 of 4, so 2 words go out. The next
  // piece starts on it and patches word 4 of the bank, but the loop is now at w = 3 and is cut in
  // turn, so 3 go out. The last piece holds the loop's two words.
  const RelocationTable table = ReadRelocationTable(file.get());
  // Pieces of at most four words. Unit 7 in the Ma2Page word; offset 3 << 10
  // added to the Ma2Loop value 0x1001: 0x1001 + 0xC00 = 0x1C01.
  ExpectPieces(para, 0, 7, 0x30000,
               {{0, 4, kRelocationCut, 2, {0xAAAA, 0xBBBB}},
                {2, 4, kRelocationCut, 3, {0x1111, 0x2222, 0x01C0}},
                {5, 2, kRelocationComplete, 2, {0x0001, 0xC011}}},
               samples_, table, group_, errors_);
  EXPECT_TRUE(errors_.messages.empty());
  EXPECT_EQ(2, group_.state);
  EXPECT_EQ(2, group_.pageIndex);
}

// One group over two pieces and two blocks, with a BlockOffset entry in each
// block against that block's own base.
TEST_F(RelocationTest, GroupSpansPiecesAndBlocks) {
  // Index 2 comes from 0x2080, whose bit 13 is outside the index and survives in 0x2140. The loop
  // value 0x3456 plus 0x25 << 10 = 0x9400 is 0xC856, stored as 0x000C, 0x8561. The first phi is
  // 0x1C000 + 0x94000 = 0xB0000, the second 0x1234 + 0x94000 = 0x95234.
  samples_[2] = 5 * 0x40000 + 0x25;
  const std::vector<std::uint16_t> para = {0x0100, 0x7777, 0x8888,
                                           0x2080, 0x0003, 0x4561,  // block A
                                           0xC000, 0x0001, 0x1234,
                                           0x0000, 0xFFFF, 0x5555};  // block B
  UniqueFile file = OpenBank(para, {{At(0), kBlockOffset},
                                    {At(1), kMa2Page},
                                    {At(4), kMa2Loop},
                                    {At(6), kMbPhiEnd},
                                    {At(8), kMbPhiEnd},
                                    {At(10), kBlockOffset}});
  ASSERT_TRUE(file);
  const RelocationTable table = ReadRelocationTable(file.get());
  // Pieces of at most three words.
  ExpectPieces(para, 0, 6, 0x30010,
               {{0, 3, kRelocationCut, 1, {0x0110}},
                {1, 3, kRelocationComplete, 3, {0x7777, 0x8888, 0x2140}},
                {4, 2, kRelocationComplete, 2, {0x000C, 0x8561}}},
               samples_, table, group_, errors_);
  // Block A ends with the loop relocated and no phi seen yet. The same group goes into block B,
  // whose phi entries use the page index taken in block A.
  EXPECT_EQ(2, group_.state);
  // The second block has base 0x0F00, so its BlockOffset turns 0xFFFF into 0x0EFF. With block A's
  // base of 0x0010 the result would be 0x000F.
  ExpectPieces(para, 6, 6, 0x40F00,
               {{6, 3, kRelocationCut, 2, {0x0000, 0x000B}},
                {8, 3, kRelocationComplete, 3, {0x5234, 0x0009, 0x0EFF}},
                {11, 1, kRelocationComplete, 1, {0x5555}}},
               samples_, table, group_, errors_);
  EXPECT_TRUE(errors_.messages.empty());
  // The second MbPhiEnd closes the group. pageIndex keeps its old value, which does no harm
  // because the next Ma2Page sets it before it is used.
  EXPECT_EQ(0, group_.state);
  EXPECT_EQ(2, group_.pageIndex);
}

// An entry whose words run past the end of the block itself can never be
// applied: the cut sends nothing, which the upload has to refuse.
TEST_F(RelocationTest, EntryRunningPastTheBlockStallsTheUpload) {
  samples_[1] = 0x40000;
  // There are seven words, so the file does hold the second word of the MbPhiEnd entry, but the
  // block is only six long and its pieces never reach it.
  const std::vector<std::uint16_t> para = {0x0000, 0x0000, 0x0040, 0x0000,
                                           0x0011, 0x0000, 0x0000};
  UniqueFile file = OpenBank(
      para, {{At(0), kMa2Page}, {At(3), kMa2Loop}, {At(5), kMbPhiEnd}});
  ASSERT_TRUE(file);
  const RelocationTable table = ReadRelocationTable(file.get());
  // The block ends at word 5, in the middle of the MbPhiEnd entry; pieces of
  // at most four words.
  ExpectPieces(para, 0, 6, 0x30000,
               {{0, 4, kRelocationCut, 3, {0x0000, 0x0000, 0x0040}},
                {3, 3, kRelocationCut, 2, {0x0000, 0x0011}},
                {5, 1, kRelocationCut, 0, {}}},
               samples_, table, group_, errors_);
  EXPECT_TRUE(errors_.messages.empty());
  // The cut comes before the state changes, so meeting the same entry twice leaves the group in
  // state 2.
  EXPECT_EQ(2, group_.state);
}

// --- The "RLOC" chunk and the block's slot --------------------------------

TEST_F(RelocationTest, ChunkAndSlotFaults) {
  const std::vector<std::uint16_t> para = {0x0001, 0x0002, 0x0003, 0x0004};
  const Bytes twoEntries =
      RlocBody({{At(0), kBlockOffset}, {At(1), kBlockOffset}});
  Bytes cutEntries = RlocBody(
      {{At(0), kBlockOffset}, {At(1), kBlockOffset}, {At(2), kBlockOffset}});
  // 15 bytes are two whole records and half of a third, while the size field written with them
  // says 18. Only the first two entries may take effect.
  cutEntries.resize(15);
  struct Case {
    const char* name;
    Bytes file;
    int slot;
    int result;
    std::vector<std::string> messages;
    std::vector<std::uint16_t> piece;
  };
  // Slot 8 is paired with a file that has no chunk, so two faults are present and only the slot's
  // message may appear. Slot 0xFF is paired with good entries, to show that the slot alone stops
  // the patching.
  const Case cases[] = {
      {"an empty chunk changes nothing",
       TestBankBuilder().Chunk("PARA", Words(para)).Chunk("RLOC").bytes(),
       1,
       0,
       {},
       para},
      {"a size of 7",
       TestBankBuilder()
           .Chunk("PARA", Words(para))
           .Chunk("RLOC", Bytes(7, 0))
           .bytes(),
       1,
       2,
       {"RLOC chunk size % 6 != 0"},
       para},
      {"no chunk",
       TestBankBuilder().Chunk("PARA", Words(para)).bytes(),
       1,
       2,
       {"Chunk RLOC not found in user bank"},
       para},
      {"a file that ends inside the size field",
       TestBankBuilder().Chunk("PARA", Words(para)).Raw("RLOC").U16(6).bytes(),
       1,
       2,
       {"Error in reading chunk RLOC"},
       para},
      {"a file that ends inside the body: the whole records count",
       TestBankBuilder()
           .Chunk("PARA", Words(para))
           .ChunkWithSize("RLOC", 18, cutEntries)
           .bytes(),
       1,
       0,
       {},
       {0x0101, 0x0102, 0x0003, 0x0004}},
      {"slot 7 is a slot",
       TestBankBuilder()
           .Chunk("PARA", Words(para))
           .Chunk("RLOC", twoEntries)
           .bytes(),
       7,
       0,
       {},
       {0x0101, 0x0102, 0x0003, 0x0004}},
      {"slot 8 is refused before the chunk's fault is reported",
       TestBankBuilder().Chunk("PARA", Words(para)).bytes(),
       8,
       2,
       {"Free Block in ROM or snd bk nb too large."},
       para},
      {"slot 0xFF likewise",
       TestBankBuilder()
           .Chunk("PARA", Words(para))
           .Chunk("RLOC", twoEntries)
           .bytes(),
       0xFF,
       2,
       {"Free Block in ROM or snd bk nb too large."},
       para},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An open group, which none of these faults may close.
    RelocationGroup group;
    {
      // The group is opened from a bank of its own, because several of the case files have no
      // entries that could do it.
      UniqueFile opener = OpenBank({0, 0, 0x0040}, {{At(0), kMa2Page}});
      ASSERT_TRUE(opener);
      std::vector<std::uint16_t> words = {0, 0, 0x0040};
      const RelocationTable table = ReadRelocationTable(opener.get());
      int wordsToSend = -1;
      ASSERT_EQ(0, ApplyRelocations(ParameterBlock(0, 3), words.data(), 3,
                                    samples_, 0, table, group, errors_,
                                    wordsToSend));
      ASSERT_EQ(1, group.state);
    }
    errors_.messages.clear();
    UniqueFile file = TestBankBuilder::OpenBytes(c.file);
    ASSERT_TRUE(file);
    std::vector<std::uint16_t> piece = para;
    // Reading the chunk reports nothing; its fault is the table's.
    const RelocationTable table = ReadRelocationTable(file.get());
    int wordsToSend = -1;
    // Base 0x0100 makes an applied BlockOffset visible: 0x0001 becomes 0x0101. Where the call
    // fails, the piece must come back as it went in.
    EXPECT_EQ(c.result, ApplyRelocations(ParameterBlock(0, 4, c.slot, 0x30100),
                                         piece.data(), 4, samples_, 0x0100,
                                         table, group, errors_, wordsToSend));
    EXPECT_EQ(c.messages, errors_.messages);
    EXPECT_EQ(c.piece, piece);
    EXPECT_EQ(c.result == 0 ? 4 : 0, wordsToSend);
    // The faults return before any entry is looked at, and the cases that succeed hold only
    // BlockOffset entries or none, so the group stays as the opener left it.
    EXPECT_EQ(1, group.state);
  }
}

// Entries are taken in chunk order: once an entry does not fit, the entries
// after it in the chunk are not applied to this piece, even those before
// its word.
TEST_F(RelocationTest, ProcessingStopsAtTheFirstEntryThatDoesNotFit) {
  const std::vector<std::uint16_t> para = {0x0001, 0x0002, 0x0003, 0x0004};
  UniqueFile file = OpenBank(
      para, {{At(1), kBlockOffset}, {At(3), kMa2Page}, {At(0), kBlockOffset}});
  ASSERT_TRUE(file);
  std::vector<std::uint16_t> piece = para;
  const RelocationTable table = ReadRelocationTable(file.get());
  int wordsToSend = -1;
  // Word 1 becomes 0x0012, then the page at w = 3 needs word 5 of 4 and cuts the call. The entry
  // for word 0 comes later in the chunk, so word 0 keeps 0x0001 although it is among the 3 words
  // to send.
  EXPECT_EQ(kRelocationCut,
            ApplyRelocations(ParameterBlock(0, 4), piece.data(), 4, samples_,
                             0x0010, table, group_, errors_, wordsToSend));
  EXPECT_EQ(3, wordsToSend);
  EXPECT_EQ((std::vector<std::uint16_t>{0x0001, 0x0012, 0x0003, 0x0004}),
            piece);

  // Out of ascending order, an entry past the piece ends nothing: the
  // entries after it in the chunk are still looked at.
  UniqueFile unordered =
      OpenBank(para, {{At(9), kBlockOffset}, {At(2), kBlockOffset}});
  ASSERT_TRUE(unordered);
  piece = para;
  const RelocationTable other = ReadRelocationTable(unordered.get());
  // Offsets of word 9 and then word 2 go down, so the table must be marked unordered. The scan
  // then may not stop at the entry for word 9, which is past the piece, and still patches word 2
  // to 0x0013.
  EXPECT_FALSE(other.ascending);
  EXPECT_EQ(kRelocationComplete,
            ApplyRelocations(ParameterBlock(0, 4), piece.data(), 4, samples_,
                             0x0010, other, group_, errors_, wordsToSend));
  EXPECT_EQ((std::vector<std::uint16_t>{0x0001, 0x0002, 0x0013, 0x0004}),
            piece);
}

// The entries are read once, before the upload: later pieces use what was
// read, whatever the file holds by then, and each file has its own table.
TEST_F(RelocationTest, TableIsReadOncePerFile) {
  const std::vector<std::uint16_t> para = {0x0001, 0x0002, 0x0003, 0x0004};
  TestBankBuilder bank;
  bank.Chunk("PARA", Words(para));
  // Taken before "RLOC" is added, when the size of the bank is where that chunk will start. The 8
  // skips its id and size field, leaving the position of the first record.
  const long rlocBody = static_cast<long>(bank.size()) + 8;
  bank.Chunk("RLOC", RlocBody({{At(0), kBlockOffset}, {At(2), kBlockOffset}}));
  UniqueFile file = bank.Open();
  ASSERT_TRUE(file);
  const RelocationTable table = ReadRelocationTable(file.get());
  int wordsToSend = -1;
  std::vector<std::uint16_t> piece = {0x0001, 0x0002};
  ASSERT_EQ(0, ApplyRelocations(ParameterBlock(0, 2), piece.data(), 2, samples_,
                                0x0100, table, group_, errors_, wordsToSend));
  EXPECT_EQ(0x0101, piece[0]);

  // Make every entry in the file an ignored kind: the second piece is still
  // relocated by the entries read before the first.
  ASSERT_EQ(0, std::fseek(file.get(), rlocBody, SEEK_SET));
  // The same number of entries gives the same number of bytes, so the write replaces the old body
  // exactly and leaves the chunk's size field valid.
  const Bytes ignored = RlocBody({{At(0), 0x80}, {At(2), 0x80}});
  ASSERT_EQ(ignored.size(),
            std::fwrite(ignored.data(), 1, ignored.size(), file.get()));
  // Pushes the change out to the file, so that code which read the chunk again would really meet
  // the ignored kinds. Without it the test could pass on old data.
  std::fflush(file.get());
  piece = {0x0003, 0x0004};
  // The second piece starts at word 2, so the entry for that word is at w = 0 and adds the base:
  // 0x0003 becomes 0x0103.
  ASSERT_EQ(0, ApplyRelocations(ParameterBlock(2, 2), piece.data(), 2, samples_,
                                0x0100, table, group_, errors_, wordsToSend));
  EXPECT_EQ(0x0103, piece[0]);

  // Another file has its own entries.
  UniqueFile other = OpenBank(para, {{At(3), kBlockOffset}});
  ASSERT_TRUE(other);
  const RelocationTable otherTable = ReadRelocationTable(other.get());
  piece = {0x0003, 0x0004};
  ASSERT_EQ(0,
            ApplyRelocations(ParameterBlock(2, 2), piece.data(), 2, samples_,
                             0x0100, otherTable, group_, errors_, wordsToSend));
  // Here only word 3 has an entry. Word 2 stays 0x0003, which it would not if the first file's
  // entries were still in use.
  EXPECT_EQ((std::vector<std::uint16_t>{0x0003, 0x0104}), piece);
  EXPECT_TRUE(errors_.messages.empty());
}

// --- Reading the chunk ----------------------------------------------------

TEST(ReadRelocationTableTest, ReadsEveryRecordOfALongChunk) {
  // More records than any one read of the body would take.
  std::vector<Rloc> entries;
  // 20001 records are 120006 bytes. The reader takes at most 49152 at a time, so it needs three
  // reads, the last of 21702 bytes, and a mistake where two reads join would shift the records
  // after it.
  for (std::uint32_t i = 0; i < 20001; ++i) {
    // The kind is the low byte of i and so runs through all 256 values: the reader must keep kinds
    // it does not know, as they are only ignored when applied.
    entries.push_back({0x12345600u + i, static_cast<std::uint8_t>(i)});
  }
  UniqueFile file = TestBankBuilder()
                        .Chunk("PARA", Words({1, 2}))
                        .Chunk("RLOC", RlocBody(entries))
                        .Open();
  ASSERT_TRUE(file);
  const RelocationTable table = ReadRelocationTable(file.get());
  EXPECT_EQ("", table.fault);
  // The sizes must match before the loop below uses one index for both lists.
  ASSERT_EQ(entries.size(), table.entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (table.entries[i].offset != entries[i].offset ||
        table.entries[i].kind != entries[i].kind) {
      // Reports the first wrong record and stops, since one shifted byte would spoil thousands
      // after it. The int conversion prints the kind as a number; as a plain 8-bit value it would
      // come out as a character.
      ADD_FAILURE() << "record " << i << " read as offset 0x" << std::hex
                    << table.entries[i].offset << ", kind "
                    << int{table.entries[i].kind};
      break;
    }
  }
  EXPECT_TRUE(table.ascending);
}

TEST(ReadRelocationTableTest, StopsAtTheLastWholeRecordOfTheFile) {
  struct Case {
    const char* name;
    std::uint32_t sizeField;
    std::size_t bodyBytes;  // of the two records, as the file holds them
  };
  // In the first case 11 bytes hold one whole record and the rest is dropped. In the second,
  // 0xFFFFFFFC is a multiple of 6, so it passes the size check; the first read then gets 12 bytes
  // where it asked for 49152, and the reading ends without the buffer growing to the promised
  // size.
  const Case cases[] = {
      {"the second record lacks its last byte", 12, 11},
      {"a size field that promises far more than the file holds", 0xFFFFFFFCu,
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second offset is lower than the first, so the table can only turn out unordered if the
    // second record was really read.
    Bytes body = RlocBody({{0x20, 1}, {0x10, 2}});
    body.resize(c.bodyBytes);
    UniqueFile file = TestBankBuilder()
                          .Chunk("PARA", Words({1, 2}))
                          .ChunkWithSize("RLOC", c.sizeField, body)
                          .Open();
    ASSERT_TRUE(file);
    const RelocationTable table = ReadRelocationTable(file.get());
    // A body cut short is not a fault, so the table stays usable with the records it has.
    EXPECT_EQ("", table.fault);
    ASSERT_EQ(c.bodyBytes / 6, table.entries.size());
    EXPECT_EQ(0x20u, table.entries[0].offset);
    EXPECT_EQ(1, table.entries[0].kind);
    // Only the second case keeps both records; in the first, the table holds one entry and there
    // is no second one to index.
    if (table.entries.size() == 2) {
      EXPECT_EQ(0x10u, table.entries[1].offset);
      EXPECT_FALSE(table.ascending);
    }
  }
}

}  // namespace
}  // namespace kestrun
