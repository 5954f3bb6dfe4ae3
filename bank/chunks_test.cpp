/*
 * Checks the chunk walk against small bank files put together by TestBankBuilder, each opened as a
 * real FILE. Tables of cases cover which offset an id is found at and which files count as no bank
 * at all; single tests cover the file position and the size field. Expected offsets follow from
 * the layout: four id bytes, four size bytes, then the body without padding.
 */
#include "bank/chunks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "bank/test_bank_builder.h"
#include "platform/recording_reporter.h"

namespace kestrun {
namespace {

using fixtures::Bytes;
using fixtures::TestBankBuilder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One file and one search in it; the name labels the failure through SCOPED_TRACE.
struct FindCase {
  const char* name;
  TestBankBuilder bank;
  const char* id;
  long expected;  // -1: not found
};

// An offset is the sum of the chunks in front, each 8 bytes plus its body: a 4-byte body puts the
// next chunk at 12, a 3-byte body at 11, since odd sizes are not rounded up. An overlong size of
// 1000 moves the walk past the end, so PARA behind it is not found, while the SAMP chunk that
// carries it still is, at 10. An id is matched before its size is read, so a file cut off inside
// that size still gives 9.
std::vector<FindCase> FindCases() {
  return {
      {"EmptyFile", TestBankBuilder(), "IMAP", -1},
      {"ShorterThanAnId", TestBankBuilder().Raw("IMA"), "IMAP", -1},
      {"FirstChunk", TestBankBuilder().Chunk("IMAP", {1, 2}), "IMAP", 0},
      {"SkipsChunkInFront",
       TestBankBuilder().Chunk("XXXX", {1, 2, 3, 4}).Chunk("IMAP", {9}), "IMAP",
       12},
      {"OddSizeGivesOddOffset",
       TestBankBuilder().Chunk("XXXX", {1, 2, 3}).Chunk("IMAP", {9}), "IMAP",
       11},
      {"SizeZeroChunk", TestBankBuilder().Chunk("SAMP").Chunk("PARA", {1, 2}),
       "PARA", 8},
      {"FirstOfTwoChunksWithOneId",
       TestBankBuilder()
           .Chunk("XXXX", {1})
           .Chunk("PRIO", {1, 2, 3})
           .Chunk("PRIO", {4, 5, 6}),
       "PRIO", 9},
      {"OtherCaseIsAnotherId", TestBankBuilder().Chunk("imap", {1}), "IMAP",
       -1},
      {"LaterChunkOfOtherCase",
       TestBankBuilder().Chunk("imap", {1}).Chunk("IMAP", {2}), "IMAP", 9},
      {"SizePastEndHidesLaterChunks",
       TestBankBuilder()
           .ChunkWithSize("SAMP", 1000, {1, 2, 3, 4})
           .Chunk("PARA", {1, 2}),
       "PARA", -1},
      {"ChunkBeforeOverlongSizeIsFound",
       TestBankBuilder().Chunk("PARA", {1, 2}).ChunkWithSize("SAMP", 1000),
       "SAMP", 10},
      {"IdWithZeroByteMatchesNothing",
       TestBankBuilder().Chunk(std::string_view("IMA\0", 4), {1}).Chunk("IMAP"),
       "IMAP", 9},
      {"FileEndsInsideSizeOfOtherChunk",
       TestBankBuilder().Chunk("XXXX", {1}).Raw("YYYY").U16(3), "IMAP", -1},
      {"FileEndsInsideNextId", TestBankBuilder().Chunk("XXXX", {1}).Raw("IM"),
       "IMAP", -1},
      {"FoundWhenFileEndsInsideItsSize",
       TestBankBuilder().Chunk("XXXX", {1}).Raw("IMAP").U16(3), "IMAP", 9},
      {"ChunkEndingExactlyAtEndOfFile", TestBankBuilder().Chunk("XXXX", {1, 2}),
       "IMAP", -1},
      {"ShortIdMatchesNothing", TestBankBuilder().Chunk("IMA"), "IMA", -1},
      {"LongIdMatchesNothing", TestBankBuilder().Chunk("IMAP", {1}), "IMAPS",
       -1},
  };
}

// Runs each search quietly and with reporting, since the flag may change the message but not the
// offset.
TEST(FindChunkTest, TableOfFiles) {
  for (const FindCase& c : FindCases()) {
    SCOPED_TRACE(c.name);
    fixtures::UniqueFile file = c.bank.Open();
    ASSERT_TRUE(file);
    for (bool report : {false, true}) {
      SCOPED_TRACE(report ? "reporting" : "quiet");
      RecordingErrorReporter errors;
      EXPECT_EQ(FindChunk(file.get(), c.id, report, errors), c.expected);
      // A message is due only when the chunk is missing and reporting was asked for; the other
      // three combinations must stay silent.
      if (c.expected < 0 && report) {
        EXPECT_THAT(errors.messages, ElementsAre("Chunk " + std::string(c.id) +
                                                 " not found in user bank"));
      } else {
        EXPECT_THAT(errors.messages, IsEmpty());
      }
    }
  }
}

// "IM" is too short for the walk to read even one id, so it depends on the separate check for a
// first byte. The empty file fails that check too and so is not called a non-bank. Lower-case
// "samp" counts as a foreign id.
TEST(IsNotASoundBankTest, AFileWithBytesButNoChunkOfABankIsNone) {
  const struct {
    const char* name;
    TestBankBuilder file;
    bool notABank;
  } cases[] = {
      {"EmptyFile", TestBankBuilder(), false},
      {"Text", TestBankBuilder().Raw("ab a text, not a bank\n"), true},
      {"ShorterThanAnId", TestBankBuilder().Raw("IM"), true},
      {"OtherChunksOnly",
       TestBankBuilder().Chunk("RIFF", {1, 2}).Chunk("data", {3}), true},
      {"ABankWithoutImap", TestBankBuilder().Chunk("PRIO", {1, 2}), false},
      {"ABankChunkAfterAnother",
       TestBankBuilder().Chunk("XXXX", {1}).Chunk("RLOC"), false},
      {"ABankChunkOfOtherCase", TestBankBuilder().Chunk("samp", {1}), true},
      {"ImapFirst", TestBankBuilder().Chunk("IMAP", {1, 2}), false},
  };
  for (const auto& c : cases) {
    fixtures::UniqueFile file = c.file.Open();
    ASSERT_TRUE(file);
    EXPECT_EQ(IsNotASoundBank(file.get()), c.notABank) << c.name;
    // The walk moves the file, so callers that read on depend on the rewind, whichever answer was
    // given.
    EXPECT_EQ(std::ftell(file.get()), 0) << c.name;  // left at byte 0
  }
}

// Starts at the end of the file and then searches backwards and forwards, so a walk that began at
// the current position would miss a chunk. PARA lies at 4 + 4 + 2 = 10.
TEST(FindChunkTest, WalksFromTheStartWhereverTheFileStands) {
  fixtures::UniqueFile file =
      TestBankBuilder().Chunk("IMAP", {1, 2}).Chunk("PARA", {3, 4}).Open();
  RecordingErrorReporter errors;
  ASSERT_EQ(std::fseek(file.get(), 0, SEEK_END), 0);
  EXPECT_EQ(FindChunk(file.get(), "PARA", true, errors), 10);
  EXPECT_EQ(FindChunk(file.get(), "IMAP", true, errors), 0);
  EXPECT_EQ(FindChunk(file.get(), "PARA", true, errors), 10);
  EXPECT_THAT(errors.messages, IsEmpty());
}

// The XXXX chunk in front makes the offset nonzero, so a size read from byte 0 would give 1
// instead of 5.
TEST(ReadChunkSizeTest, ReadsLittleEndianAndLeavesFileAtTheBody) {
  const Bytes body = fixtures::CountingBytes(5, 0xA0);
  TestBankBuilder bank;
  bank.Chunk("XXXX", {7}).Chunk("PARA", body);
  fixtures::UniqueFile file = bank.Open();
  RecordingErrorReporter errors;
  const long offset = FindChunk(file.get(), "PARA", true, errors);
  ASSERT_EQ(offset, 9);
  // Moves the file away from the chunk, so the size can only be right if ReadChunkSize seeks to
  // the offset itself.
  std::fseek(file.get(), 0, SEEK_SET);
  EXPECT_EQ(ReadChunkSize(file.get(), offset), 5u);
  // The body starts after the id and the size, here at 9 + 8 = 17, and its first byte is 0xA0.
  EXPECT_EQ(std::ftell(file.get()), offset + 8);
  EXPECT_EQ(std::fgetc(file.get()), 0xA0);
}

// 0x04030201 has four different bytes, so a wrong byte order would show; the values from
// 0x80000000 up would turn negative in a signed 32-bit type. The files hold no body, as the size
// is returned without being compared with the file's length.
TEST(ReadChunkSizeTest, SizeIsUnsignedThirtyTwoBits) {
  struct Case {
    std::uint32_t size;
  } cases[] = {{0}, {0x04030201u}, {0x7FFFFFFFu}, {0x80000000u}, {0xFFFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    fixtures::UniqueFile file =
        TestBankBuilder().ChunkWithSize("SAMP", c.size).Open();
    EXPECT_EQ(ReadChunkSize(file.get(), 0), c.size);
  }
}

// Cuts the file after 0 to 3 of the four size bytes. FindChunk still returns 9, because it stops
// at the id, so noticing the short size is left to ReadChunkSize, which returns no value rather
// than a partial one.
TEST(ReadChunkSizeTest, FileEndingInsideTheSizeGivesNoSize) {
  for (int sizeBytes = 0; sizeBytes < 4; ++sizeBytes) {
    SCOPED_TRACE(sizeBytes);
    TestBankBuilder bank;
    bank.Chunk("XXXX", {1}).Raw("PARA");
    // Bytes that a stale buffer might otherwise have passed off as a size.
    for (int i = 0; i < sizeBytes; ++i) bank.Raw(Bytes{0x11});
    fixtures::UniqueFile file = bank.Open();
    RecordingErrorReporter errors;
    const long offset = FindChunk(file.get(), "PARA", true, errors);
    ASSERT_EQ(offset, 9);
    EXPECT_EQ(ReadChunkSize(file.get(), offset), std::nullopt);
    EXPECT_THAT(errors.messages, IsEmpty());
  }
}

// -1 is what FindChunk returns for a missing chunk, so its result can be passed on unchecked;
// without the test for a negative offset, -1 + 4 would seek to byte 3 and read a size from there.
TEST(ReadChunkSizeTest, NegativeOffsetGivesNoSize) {
  fixtures::UniqueFile file = TestBankBuilder().Chunk("PARA", {1, 2}).Open();
  EXPECT_EQ(ReadChunkSize(file.get(), -1), std::nullopt);
}

}  // namespace
}  // namespace kestrun
