// The load and the checkers agree: a bank that kestrun loads with exit 0
// leaves a card that `kestrun-card verify` (with and without --bank) accepts,
// a load that fails leaves the card as clean as it was, and `kestrun-bank
// check` faults exactly the sample sizes that no load can place. The banks
// are made with the real kestrun-bank synth and mutated here from a fixed
// seed, as a hostile user's files would be.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bank/bank_load_test_fixture.h"
#include "emulator/card_image.h"
#include "platform/format_text.h"
#include "tests/card_tool_fixture.h"

namespace kestrun {
namespace {

using fixtures::Bytes;
using ::testing::HasSubstr;

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t U32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void SetU32(Bytes& b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> 8 * i);
}

// The header offsets of the chunks, walked as the loader walks them.
std::vector<std::size_t> ChunkOffsets(const Bytes& b) {
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at + 8 <= b.size();
       at += 8 + static_cast<std::size_t>(U32(b, at + 4))) {
    offsets.push_back(at);
  }
  return offsets;
}

// One mutation of a valid bank, chosen and shaped by `random`; `what` says
// which, for the failure message.
Bytes Mutate(const Bytes& bank, std::mt19937& random, std::string* what) {
  Bytes b = bank;
  const std::vector<std::size_t> chunks = ChunkOffsets(b);
  auto pick = [&](std::size_t n) {
    return static_cast<std::size_t>(random() % n);
  };
  const std::size_t chunk = chunks[pick(chunks.size())];
  const std::string id(b.begin() + static_cast<long>(chunk),
                       b.begin() + static_cast<long>(chunk) + 4);
  const std::uint32_t size = U32(b, chunk + 4);
  switch (random() % 7) {
    case 0: {  // a byte of a chunk body changed
      if (size == 0) break;
      const std::size_t at = chunk + 8 + pick(size);
      b[at] ^= static_cast<std::uint8_t>(1 + random() % 255);
      *what = FormatText("byte 0x%zx of %s changed", at, id.c_str());
      return b;
    }
    case 1: {  // a size field a little off
      const int delta = static_cast<int>(random() % 9) - 4;
      SetU32(b, chunk + 4, size + static_cast<std::uint32_t>(delta));
      *what = FormatText("%s size %+d", id.c_str(), delta);
      return b;
    }
    case 2: {  // a size field anything
      const std::uint32_t any = static_cast<std::uint32_t>(random());
      SetU32(b, chunk + 4, any);
      *what = FormatText("%s size 0x%x", id.c_str(), any);
      return b;
    }
    case 3: {  // the file cut short
      const std::size_t at = pick(b.size());
      b.resize(at);
      *what = FormatText("cut at 0x%zx", at);
      return b;
    }
    case 4: {  // a chunk taken out
      b.erase(b.begin() + static_cast<long>(chunk),
              b.begin() + static_cast<long>(chunk + 8 + size));
      *what = "chunk " + id + " taken out";
      return b;
    }
    case 5: {  // an IMAP key byte 0 raised above 127
      if (id != "IMAP" || size < 6) break;
      const std::size_t entry = chunk + 8 + 6 * pick(size / 6);
      if (b[entry] == 0xFF && b[entry + 1] == 0xFF) break;
      b[entry] = static_cast<std::uint8_t>(128 + random() % 128);
      *what = FormatText("IMAP word at 0x%zx key 0 = %d", entry, b[entry]);
      return b;
    }
    default: {  // a 16-bit word of a body set to 0xFFFF or 0
      if (size < 2) break;
      const std::size_t at = chunk + 8 + 2 * pick(size / 2);
      const std::uint8_t fill = random() % 2 ? 0xFF : 0x00;
      b[at] = b[at + 1] = fill;
      *what = FormatText("word at 0x%zx of %s = 0x%02x%02x", at, id.c_str(),
                         fill, fill);
      return b;
    }
  }
  *what = "unchanged";
  return b;
}

class LoadCheckAgreementTest : public CardToolTest {
 protected:
  // verify's exit status, with what it printed for a failure message.
  int Verify(const std::string& bank, std::string* out) {
    std::vector<std::string> args;
    if (!bank.empty()) args = {"--bank", bank};
    ProcessResult run = CardTool("verify", kCard, args);
    *out = run.out + run.err;
    return run.exitStatus;
  }
};

TEST_F(LoadCheckAgreementTest, EveryMutatedBankThatLoadsVerifies) {
  const std::vector<std::vector<std::string>> bases = {
      {"--samples", "0x3000", "--params", "0x2400", "--programs", "6",
       "--seconds", "3", "--relocations", "20", "--seed", "7"},
      {"--samples", "0", "--params", "0x21000", "--programs", "3",
       "--seconds", "2", "--relocations", "12", "--seed", "8"},
  };
  std::mt19937 random(20270101);
  const std::string mutated = folder_.File("mutated.bnk");
  int loaded = 0;
  int failed = 0;
  for (std::size_t base = 0; base < bases.size(); ++base) {
    const Bytes bank =
        ReadBytes(Synth("base" + std::to_string(base) + ".bnk", bases[base]));
    for (int round = 0; round < 150; ++round) {
      std::string what;
      WriteBytes(mutated, Mutate(bank, random, &what));
      SCOPED_TRACE(FormatText("bank %zu, mutation %d: ", base, round) + what);
      Init();
      const ProcessResult load = RunKestrun(mutated);
      ASSERT_TRUE(load.exitStatus == 0 || load.exitStatus == 1)
          << load.exitStatus << ": " << load.err;
      std::string report;
      EXPECT_EQ(Verify("", &report), 0) << load.err << report;
      if (load.exitStatus == 0) {
        ++loaded;
        EXPECT_EQ(Verify(mutated, &report), 0) << load.err << report;
      } else {
        ++failed;
      }
    }
  }
  // The mutations reach both outcomes.
  EXPECT_GT(loaded, 20);
  EXPECT_GT(failed, 20);
  std::printf("%d mutated banks loaded and verified, %d refused\n", loaded,
              failed);
}

// A program above 127 loads with the warning and leaves its two words of the
// MIDI mapping block unused: verify passes with a note, and unload (which
// needs a card that verifies) takes the bank off again.
TEST_F(LoadCheckAgreementTest, ProgramAbove127LoadsVerifiesAndUnloads) {
  fixtures::BankChunks chunks;
  chunks.imap =
      fixtures::ImapBody({{5, 0, 0, 0x10}, {200, 0, 0, 0x20}, {255, 1, 0, 0}},
                         {});
  const std::string bank = folder_.File("program200.bnk");
  WriteBytes(bank, fixtures::BuildBank(chunks).builder.bytes());
  Init();
  const ProcessResult load = RunKestrun(bank);
  EXPECT_EQ(load.exitStatus, 0);
  EXPECT_EQ(load.err, "kestrun: Midi mapping size not fit\n");
  std::string report;
  EXPECT_EQ(Verify(bank, &report), 0) << report;
  EXPECT_THAT(report, HasSubstr("406 words and its block (table[3]) 410 "
                                "words: the block's last 4 words are unused"));
  const ProcessResult unload = CardTool("unload", kCard);
  EXPECT_EQ(unload.exitStatus, 0) << unload.out << unload.err;
  EXPECT_EQ(Verify("", &report), 0) << report;
}

// A MIDI mapping table longer than its block, or shorter with a walk that
// no longer ends at its length, is still a finding.
TEST_F(LoadCheckAgreementTest, ATableLongerThanItsBlockIsStillAFinding) {
  const std::string bank =
      Synth("small.bnk", {"--samples", "0x1000", "--params", "0x2000"});
  constexpr std::uint32_t kTable = 0x2000E8;  // on a factory card
  for (int change : {2, -2}) {
    SCOPED_TRACE(change);
    Init();
    ASSERT_EQ(RunKestrun(bank).exitStatus, 0);
    {
      CardFileError error;
      std::unique_ptr<CardImage> card =
          CardImage::OpenExclusive(ImagePath(), &error);
      ASSERT_NE(card, nullptr) << error.reason;
      card->SetWord(kTable,
                    static_cast<std::uint16_t>(card->Word(kTable) + change));
    }
    std::string report;
    EXPECT_EQ(Verify("", &report), 1) << report;
    EXPECT_THAT(report, HasSubstr("midi[")) << report;
  }
}

// check faults a SAMP size exactly when the load cannot place its last
// piece, at the SAMP size field; the load then fails with "Not enough free
// space on card" on an empty card of 32 MB, and plan says why.
TEST_F(LoadCheckAgreementTest, CheckFaultsExactlyTheSampleSizesNoLoadPlaces) {
  struct Case {
    std::uint32_t sampleBytes;
    bool loads;
  };
  const std::vector<Case> cases = {
      {0x7FFE0, true},  {0x7FFE1, true},  {0x7FFE2, false}, {0x7FFF0, false},
      {0x7FFFF, false}, {0x80000, true},  {0xFFFE0, true},  {0xFFFE2, false},
      {0x100000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatText("SAMP of 0x%x bytes", c.sampleBytes));
    fixtures::BankChunks chunks;
    chunks.samp = fixtures::CountingBytes(c.sampleBytes);
    const fixtures::BuiltBank built = fixtures::BuildBank(chunks);
    const std::string bank = folder_.File("samples.bnk");
    WriteBytes(bank, built.builder.bytes());
    const std::size_t sizeField = built.sampleData - 4;

    ProcessResult check = BankTool({"check", bank});
    const std::string field = FormatText("offset 0x%zx: SAMP chunk", sizeField);
    if (c.loads) {
      EXPECT_EQ(check.exitStatus, 0) << check.out;
    } else {
      EXPECT_EQ(check.exitStatus, 1) << check.out;
      EXPECT_THAT(check.out, HasSubstr(field + FormatText(
                                 " of 0x%x bytes cannot be loaded: the last "
                                 "sample piece",
                                 c.sampleBytes)));
      EXPECT_THAT(check.out, HasSubstr("Not enough free space on card"));
    }

    Init({"--memory", "0x1000000"});
    ProcessResult plan =
        BankTool({"plan", bank, "--card", kCard, "--devices", devices_});
    EXPECT_EQ(plan.exitStatus, c.loads ? 0 : 1) << plan.out << plan.err;
    EXPECT_EQ(plan.out.find("\nwhy: the last sample piece") !=
                  std::string::npos,
              !c.loads)
        << plan.out;
    const ProcessResult load = RunKestrun(bank);
    EXPECT_EQ(load.exitStatus, c.loads ? 0 : 1) << load.err;
    if (!c.loads) {
      EXPECT_EQ(load.err, "kestrun: Not enough free space on card\n");
    }

    const std::string synthPath = folder_.File("synth.bnk");
    ProcessResult synth = BankTool(
        {"synth", "-o", synthPath, "--samples", std::to_string(c.sampleBytes)});
    EXPECT_EQ(synth.exitStatus, c.loads ? 0 : 2) << synth.err;
    if (!c.loads) {
      EXPECT_THAT(synth.err, HasSubstr("refused, no bank made"));
    }
  }
}

// An IMAP size that reaches past the end of the file is named at its size
// field, first in the file or last.
TEST_F(LoadCheckAgreementTest, CheckNamesTheOffsetOfAnImapSizePastTheEnd) {
  const Bytes imap = fixtures::ImapBody({{5, 0, 0, 0x10}}, {});
  fixtures::BankChunks rest;
  rest.imap.reset();
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "IMAP first" : "IMAP last");
    fixtures::TestBankBuilder builder;
    if (!first) builder = fixtures::BuildBank(rest).builder;
    const std::size_t sizeField = builder.size() + 4;
    const auto size = static_cast<std::uint32_t>(imap.size() + 0x1000);
    builder.ChunkWithSize("IMAP", size, imap);
    if (first) builder.Raw(fixtures::BuildBank(rest).builder.bytes());
    const std::string bank = folder_.File("imap.bnk");
    WriteBytes(bank, builder.bytes());
    ProcessResult check = BankTool({"check", bank});
    EXPECT_EQ(check.exitStatus, 1);
    EXPECT_THAT(check.out,
                HasSubstr(FormatText("offset 0x%zx: chunk IMAP size 0x%x "
                                     "reaches past the end of the file",
                                     sizeField, size)))
        << check.out;
  }
}

}  // namespace
}  // namespace kestrun
