/*
 * Exercises a card image file through CardImage's exclusive and read-only opens, CreateCard and
 * PowerCycle. Each CardImageTest starts from a fresh card of 0x1000 words at path_, changes it,
 * and looks at the result through the same open, a second open or the raw bytes of the file. An
 * exclusive open holds the card until its pointer is released, so several tests close the card in
 * an inner block or with reset() before the next step. The PowerCycleTest cases make their own
 * cards, since one of them needs memory large enough for the factory layout.
 */
#include "emulator/card_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "emulator/card_files.h"
#include "emulator/card_image_format.h"
#include "emulator/card_image_test_fixture.h"
#include "emulator/card_layout.h"
#include "emulator/little_endian.h"
#include "platform/control_codes.h"

namespace kestrun {
namespace {

TEST_F(CardImageTest, NewCardHasItsLayoutAndNothingElse) {
  CardFileError error;
  auto card = CardImage::OpenExclusive(path_, &error);
  ASSERT_NE(card, nullptr) << error.reason;
  EXPECT_EQ(card->memorySize(), 0x1000u);
  EXPECT_EQ(card->memMapAdd(), 0x800u);
  // SmallLayout() sets no driver mode, so this is the default from CardLayout, kFactoryDriverMode.
  EXPECT_EQ(card->driverMode(), 1u);
  EXPECT_FALSE(card->hasFaults());
  EXPECT_EQ(card->traceCount(), 0u);
  // The header takes kMemoryAt bytes and each memory word two more, so 0x1000 words add 0x2000
  // bytes and nothing follows them.
  EXPECT_EQ(std::filesystem::file_size(path_),
            image_format::kMemoryAt + 2 * 0x1000u);
  // Only the card is left in the folder, no temporary file.
  int files = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder_.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(CardImageTest, MemoryWordsAreLittleEndianInTheFile) {
  {
    // The inner block closes the card before the file is read as raw bytes.
    auto card = CardImage::OpenExclusive(path_, nullptr);
    ASSERT_NE(card, nullptr);
    const std::uint16_t words[3] = {0x1234, 0xABCD, 0x00FF};
    ASSERT_EQ(card->WriteWords(0x10, 3, words), 0);
    std::uint16_t back[3] = {};
    // Addresses count words, not bytes: starting one further on, at 0x11, skips 0x1234 and gives
    // the second and third words.
    ASSERT_EQ(card->ReadWords(0x11, 2, back), 0);
    EXPECT_EQ(back[0], 0xABCD);
    EXPECT_EQ(back[1], 0x00FF);
  }
  Bytes bytes = ReadFile(path_);
  // Word 0x10 lies 0x20 bytes into memory, and its low byte comes first, so 0x1234 is stored as 34
  // 12.
  const std::size_t at = image_format::kMemoryAt + 2 * 0x10;
  // Stops the test on a short file, where the iterators below would run past the end of the
  // vector.
  ASSERT_GT(bytes.size(), at + 6);
  EXPECT_EQ(Bytes(bytes.begin() + at, bytes.begin() + at + 6),
            (Bytes{0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00}));
}

// Bulk transfers use the file, single words the mapping; a word put down
// one way reads back the other way, in the same open and in a viewer's.
TEST_F(CardImageTest, WordsAndBulkTransfersSeeEachOther) {
  auto card = CardImage::OpenExclusive(path_, nullptr);
  ASSERT_NE(card, nullptr);
  auto viewer = CardImage::OpenReadOnly(path_, nullptr);
  ASSERT_NE(viewer, nullptr);
  const std::uint16_t bulk[4] = {0x0102, 0xF00D, 0x8001, 0xFFFF};
  ASSERT_EQ(card->WriteWords(0xFFC, 4, bulk), 0);  // the last four words
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(card->Word(0xFFC + i), bulk[i]) << i;
    EXPECT_EQ(viewer->Word(0xFFC + i), bulk[i]) << i;
  }
  card->SetWord(0x20, 0x7E57);
  card->SetWord(0x21, 0x0A0B);
  // Filled with ones so that the zero expected from word 0x1F, which nothing has written, must
  // have come from the card.
  std::uint16_t back[3] = {1, 1, 1};
  ASSERT_EQ(viewer->ReadWords(0x1F, 3, back), 0);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[1], 0x7E57);
  EXPECT_EQ(back[2], 0x0A0B);
  // Words 0x21 and 0xFFF held 0x0A0B and 0xFFFF until here, so the zeros below can only come from
  // the clearing, which the viewer sees without opening again.
  ASSERT_EQ(card->ClearMemory(), 0);
  EXPECT_EQ(viewer->Word(0x21), 0);
  EXPECT_EQ(card->Word(0xFFF), 0);
}

// Nearly every field gets a value of its own, so that two fields swapped or stored at the same
// place show up as a mismatch. Fault slots 3 and 7 are filled and slot 0 is left alone, which also
// checks that a slot keeps its index.
TEST_F(CardImageTest, StateSurvivesClosingAndOpening) {
  MpuState mpu;
  mpu.uart = true;
  mpu.waiting = 2;
  mpu.queue[0] = 0xFE;
  mpu.queue[1] = 0x42;
  mpu.midiStatus = 0xC3;
  mpu.midiDataHeld = 1;
  mpu.midiFirstData = 0x11;
  mpu.addressBytesExpected = 2;
  mpu.addressSoFar = 0x3456;
  mpu.programs[15] = 0x7F;
  CardFaultTable faults{};
  faults[3].kind = CardFaultKind::kCall;
  faults[3].code = kIoctlWriteCardMemory;
  faults[3].fromCall = 4;
  faults[3].once = true;
  faults[3].callsSeen = 2;
  faults[3].error = 99;
  faults[7].kind = CardFaultKind::kWriteRange;
  faults[7].firstWord = 0x123;
  faults[7].wordCount = 0x45;
  CardTraceRecord record;
  record.code = kIoctlReadCardMemory;
  record.inputSize = 20;
  record.arg0 = 1;
  record.arg1 = 2;
  record.arg2 = 3;
  record.error = 87;
  record.decoded = true;
  {
    auto card = CardImage::OpenExclusive(path_, nullptr);
    ASSERT_NE(card, nullptr);
    // Far beyond the card's 0x1000 words, yet stored and accepted on the next open: MemMapAdd is
    // not held against the memory size there. ReadCardLayout therefore has to cope with such a
    // value.
    card->setMemMapAdd(0x00ABCDEF);
    card->setDriverMode(0);
    card->setMpu(mpu);
    card->setFaults(faults);
    card->RecordCall(record);
  }
  // The first open has ended, so everything read from here on comes from what the file kept.
  auto card = CardImage::OpenReadOnly(path_, nullptr);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->memMapAdd(), 0x00ABCDEFu);
  EXPECT_EQ(card->driverMode(), 0u);
  MpuState back = card->mpu();
  EXPECT_TRUE(back.uart);
  EXPECT_EQ(back.waiting, 2);
  EXPECT_EQ(back.queue[1], 0x42);
  EXPECT_EQ(back.midiStatus, 0xC3);
  EXPECT_EQ(back.midiDataHeld, 1);
  EXPECT_EQ(back.midiFirstData, 0x11);
  EXPECT_EQ(back.addressBytesExpected, 2);
  EXPECT_EQ(back.addressSoFar, 0x3456u);
  EXPECT_EQ(back.programs, mpu.programs);
  CardFaultTable faultsBack = card->faults();
  EXPECT_EQ(faultsBack[3].kind, CardFaultKind::kCall);
  EXPECT_EQ(faultsBack[3].code, kIoctlWriteCardMemory);
  EXPECT_EQ(faultsBack[3].fromCall, 4u);
  EXPECT_TRUE(faultsBack[3].once);
  EXPECT_EQ(faultsBack[3].callsSeen, 2u);
  EXPECT_EQ(faultsBack[3].error, 99u);
  EXPECT_EQ(faultsBack[7].kind, CardFaultKind::kWriteRange);
  EXPECT_EQ(faultsBack[7].firstWord, 0x123u);
  EXPECT_EQ(faultsBack[7].wordCount, 0x45u);
  EXPECT_EQ(faultsBack[0].kind, CardFaultKind::kNone);
  auto trace = card->trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].code, record.code);
  EXPECT_EQ(trace[0].inputSize, 20u);
  EXPECT_EQ(trace[0].arg0, 1u);
  EXPECT_EQ(trace[0].arg1, 2u);
  EXPECT_EQ(trace[0].arg2, 3u);
  EXPECT_EQ(trace[0].error, 87u);
  EXPECT_FALSE(trace[0].ok);
  EXPECT_TRUE(trace[0].decoded);
}

// traceCount() goes on counting past the capacity while trace() returns the last
// kCardTraceCapacity records. With 10 calls too many, records 0 to 9 are gone, the oldest one left
// has arg0 10 and the newest calls - 1.
TEST_F(CardImageTest, TraceKeepsTheLastCallsOldestFirst) {
  auto card = CardImage::OpenExclusive(path_, nullptr);
  ASSERT_NE(card, nullptr);
  const std::uint32_t calls = kCardTraceCapacity + 10;
  for (std::uint32_t k = 0; k < calls; ++k) {
    CardTraceRecord record;
    record.arg0 = k;
    record.ok = true;
    card->RecordCall(record);
  }
  EXPECT_EQ(card->traceCount(), calls);
  auto trace = card->trace();
  // Must hold before front() and back(), which are undefined on an empty vector.
  ASSERT_EQ(trace.size(), kCardTraceCapacity);
  EXPECT_EQ(trace.front().arg0, 10u);
  EXPECT_EQ(trace.back().arg0, calls - 1);
  card->ClearTrace();
  EXPECT_TRUE(card->trace().empty());
}

TEST_F(CardImageTest, SecondOpenIsRefusedWhileTheFirstHoldsTheCard) {
  CardFileError error;
  auto first = CardImage::OpenExclusive(path_, &error);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CardImage::OpenExclusive(path_, &error), nullptr);
  EXPECT_EQ(error.status, CardFileStatus::kLocked);
  // A viewer still reads it.
  auto viewer = CardImage::OpenReadOnly(path_, &error);
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->memMapAdd(), 0x800u);
  // Releasing the pointer gives up the lock. The viewer is still open at this point, so the next
  // line also shows that a reader does not keep an exclusive open out.
  first.reset();
  EXPECT_NE(CardImage::OpenExclusive(path_, &error), nullptr);
}

TEST_F(CardImageTest, MissingFileAndFolder) {
  CardFileError error;
  EXPECT_EQ(CardImage::OpenExclusive(folder_.File("none"), &error), nullptr);
  EXPECT_EQ(error.status, CardFileStatus::kNotFound);
  // A folder exists but is no card image, so the status is kBadFormat and not kNotFound.
  EXPECT_EQ(CardImage::OpenReadOnly(folder_.path(), &error), nullptr);
  EXPECT_EQ(error.status, CardFileStatus::kBadFormat);
}

// One way to damage an image: `corrupt` edits the bytes of a good card in place, and `reasonPart`
// is a piece of text that the refusal's reason must contain, so that each case fails for its own
// cause and not for another.
struct BadImageCase {
  const char* name;
  std::function<void(Bytes&)> corrupt;
  const char* reasonPart;
};

// Both kinds of open must refuse each image, and neither may write to the file while finding out.
TEST_F(CardImageTest, BadImagesAreRefusedAndLeftUntouched) {
  namespace f = image_format;
  // Most cases change a single field or the length and leave the rest valid. The memory size cases
  // show the size being held against the file: 0x2000 words claimed over 0x1000 stored reads as
  // truncated. The queue case uses 33 because the queue holds 32 answers.
  const BadImageCase cases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, "empty"},
      {"cut inside the magic", [](Bytes& b) { b.resize(5); }, "truncated"},
      {"foreign magic", [](Bytes& b) { b[3] = 'X'; },
       "not a Kestrun card image"},
      {"a text file",
       [](Bytes& b) {
         // Six bytes are also too short for a header, but wrong content is reported as a foreign
         // file, while five correct bytes of the magic count as truncated.
         b.assign({'h', 'e', 'l', 'l', 'o', '\n'});
       },
       "not a Kestrun card image"},
      {"another format version",
       [](Bytes& b) { PutLe32(&b[f::kVersionAt], 2); }, "version 2"},
      {"header cut short", [](Bytes& b) { b.resize(4000); }, "truncated"},
      {"memory cut short", [](Bytes& b) { b.resize(b.size() - 2); },
       "truncated"},
      {"bytes after memory", [](Bytes& b) { b.push_back(0); }, "longer"},
      {"memory elsewhere",
       [](Bytes& b) { PutLe32(&b[f::kMemoryOffsetAt], 0x1000); },
       "start at byte"},
      {"no memory", [](Bytes& b) { PutLe32(&b[f::kMemorySizeAt], 0); },
       "memory size"},
      {"memory size beyond the file",
       [](Bytes& b) { PutLe32(&b[f::kMemorySizeAt], 0x2000); }, "truncated"},
      {"answer queue overfull",
       [](Bytes& b) { b[f::kMpuAt + f::kMpuWaiting] = 33; }, "answers"},
      {"UART flag not a flag", [](Bytes& b) { b[f::kMpuAt + f::kMpuUart] = 2; },
       "UART"},
      {"MIDI status not a status byte",
       [](Bytes& b) { b[f::kMpuAt + f::kMpuMidiStatus] = 0x40; },
       "MIDI status"},
      {"notice expects five bytes",
       [](Bytes& b) { b[f::kMpuAt + f::kMpuAddressExpected] = 5; }, "address"},
      {"unknown fault kind",
       [](Bytes& b) { b[f::kFaultsAt + 3 * f::kFaultSize] = 9; },
       "fault slot 3"},
      {"call fault from call 0",
       [](Bytes& b) { b[f::kFaultsAt + 5 * f::kFaultSize] = 1; }, "call 0"},
  };
  const Bytes good = ReadFile(path_);
  for (const BadImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case, so that damage does not add up from one case to the next.
    Bytes bad = good;
    c.corrupt(bad);
    WriteFile(path_, bad);
    // Taken after the damaged file is written, so only the two opens lie between the two readings.
    // The time catches a rewrite with equal bytes, which the comparison of contents would miss.
    const auto before = std::filesystem::last_write_time(path_);
    CardFileError error;
    EXPECT_EQ(CardImage::OpenExclusive(path_, &error), nullptr);
    EXPECT_EQ(error.status, CardFileStatus::kBadFormat);
    EXPECT_NE(error.reason.find(c.reasonPart), std::string::npos)
        << error.reason;
    EXPECT_EQ(CardImage::OpenReadOnly(path_, &error), nullptr);
    EXPECT_EQ(error.status, CardFileStatus::kBadFormat);
    EXPECT_EQ(std::filesystem::last_write_time(path_), before);
    EXPECT_EQ(ReadFile(path_), bad);
  }
}

TEST_F(CardImageTest, CreateRefusesAnExistingFileWithoutReplace) {
  const Bytes before = ReadFile(path_);
  CardLayout other = SmallLayout();
  // Differs from the default of 1, which tells the replaced card from the old one. CheckLayout
  // sets no limit on the driver mode, so 7 is accepted.
  other.driverMode = 7;
  CardFileError error;
  EXPECT_FALSE(CreateCard(path_, other, false, &error));
  EXPECT_EQ(error.status, CardFileStatus::kExists);
  EXPECT_EQ(ReadFile(path_), before);
  ASSERT_TRUE(CreateCard(path_, other, true, &error)) << error.reason;
  auto card = CardImage::OpenReadOnly(path_, nullptr);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->driverMode(), 7u);
}

// Permission to replace does not override the lock: the holder keeps its card and the bytes stay
// as they were.
TEST_F(CardImageTest, ReplaceRefusesACardInUse) {
  auto holder = CardImage::OpenExclusive(path_, nullptr);
  ASSERT_NE(holder, nullptr);
  const Bytes before = ReadFile(path_);
  CardFileError error;
  EXPECT_FALSE(CreateCard(path_, SmallLayout(), true, &error));
  EXPECT_EQ(error.status, CardFileStatus::kLocked);
  EXPECT_EQ(ReadFile(path_), before);
}

TEST(PowerCycleTest, BackToFactoryKeepingFaults) {
  TempFolder folder;
  const std::string path = folder.File("card");
  // Makes a card of 0x2000E9 + 0x100 = 0x2001E9 words, which is also the address the end marker
  // must hold after the power cycle.
  CardLayout layout = FactoryLayout(kFactoryMinMemoryWords + 0x100);
  layout.table[3].address = 0x300000;  // a layout that is not the factory's
  layout.memMapAdd = 0x2000;
  layout.driverMode = 0;
  layout.mpu.uart = true;
  ASSERT_TRUE(CreateCard(path, layout, false, nullptr));
  auto card = CardImage::OpenExclusive(path, nullptr);
  ASSERT_NE(card, nullptr);
  // Word 0x1234 lies outside the control area both at 0x2000 and at 0x200000, so rewriting the
  // layout alone would leave it; it becomes zero only if the whole memory is cleared.
  card->SetWord(0x1234, 0xBEEF);
  CardFaultTable faults{};
  faults[0].kind = CardFaultKind::kMemMap;
  card->setFaults(faults);
  card->RecordCall(CardTraceRecord{});
  std::string reason;
  ASSERT_TRUE(PowerCycle(*card, &reason)) << reason;
  EXPECT_EQ(card->Word(0x1234), 0);
  EXPECT_EQ(card->traceCount(), 0u);
  // The fault table is the one thing set above that a power cycle leaves in place.
  EXPECT_EQ(card->faults()[0].kind, CardFaultKind::kMemMap);
  CardLayoutView view = ReadCardLayout(*card);
  EXPECT_EQ(view.layout.memMapAdd, kFactoryMemMapAdd);
  EXPECT_EQ(view.layout.driverMode, 1u);
  EXPECT_FALSE(view.layout.mpu.uart);
  ASSERT_EQ(view.layout.table.size(), 5u);
  // The free block starts right after the control area: 0x200000 plus 232 words.
  EXPECT_EQ(view.layout.table[3].address, 0x2000E8u);
  EXPECT_EQ(view.layout.table[4].address, kFactoryMinMemoryWords + 0x100);
}

// The refusal must come before any change. The card's 0x1000 words are fewer than the 0x2000E9
// needed, and both its memory and its MemMapAdd keep their values.
TEST(PowerCycleTest, RefusesACardTooSmallForTheFactoryLayout) {
  TempFolder folder;
  const std::string path = folder.File("card");
  ASSERT_TRUE(CreateCard(path, SmallLayout(), false, nullptr));
  auto card = CardImage::OpenExclusive(path, nullptr);
  ASSERT_NE(card, nullptr);
  card->SetWord(5, 0x5555);
  std::string reason;
  EXPECT_FALSE(PowerCycle(*card, &reason));
  EXPECT_NE(reason.find("factory card"), std::string::npos);
  EXPECT_EQ(card->Word(5), 0x5555);
  EXPECT_EQ(card->memMapAdd(), 0x800u);
}

}  // namespace
}  // namespace kestrun
