/*
 * Moves card words through the driver by cutting a request into runs that one driver call accepts.
 * Open has to learn MemMapAdd first and the memory size second, since the size is read relative to
 * MemMapAdd and the public reads and writes are bounded by it. Any failure after that sets
 * `failed_`, which nothing here clears.
 */
#include "tools/check/driver_card_words.h"

#include <algorithm>

#include "platform/error_report.h"
#include "platform/format_text.h"

namespace kestrun::check {
namespace {

constexpr std::uint32_t kPageWords = 0x10000;
constexpr std::uint32_t kMaxRunWords = 0x8000;  // the most one call moves

// The length of the run that starts at `address`: at most kMaxRunWords,
// and never past the end of the address's page.
std::uint32_t RunAt(std::uint32_t address, std::size_t left) {
  // Between 1 and 0x10000, so a run is not empty while words are left. For 0x9000 words at 0x1FFF0
  // the runs are 0x10, 0x8000 and 0xFF0 words.
  const std::uint32_t toPageEnd = kPageWords - (address & 0xFFFF);
  return static_cast<std::uint32_t>(
      std::min<std::size_t>({left, kMaxRunWords, toPageEnd}));
}

std::uint16_t PageOf(std::uint32_t address) {
  return static_cast<std::uint16_t>(address >> 16);
}
std::uint16_t OffsetOf(std::uint32_t address) {
  return static_cast<std::uint16_t>(address & 0xFFFF);
}

}  // namespace

std::unique_ptr<DriverCardWords> DriverCardWords::Open(CardConnection card) {
  std::unique_ptr<DriverCardWords> words(new DriverCardWords(card));
  words->memMapAdd_ = GetMemMapAddress(words->card_);
  if (words->memMapAdd_ == kNoCardAddress) {
    card.errors->ReportError("Error in API GetMemMapAddress");
    return nullptr;
  }
  std::uint16_t size[2] = {0, 0};
  // ReadWords would refuse this read, because memorySize_ is still 0 and its bounds test would
  // fail. The + 1 steps over the type word of entry 0.
  if (!words->ReadRuns(words->memMapAdd_ + 1, 2, size)) return nullptr;
  words->memorySize_ = size[0] | (static_cast<std::uint32_t>(size[1]) << 16);
  return words;
}

bool DriverCardWords::ReadRuns(std::uint32_t address, std::size_t count,
                               std::uint16_t* words) const {
  // Cleared before the first call, so that after a failure the runs not yet asked for hold 0
  // instead of the caller's old data.
  std::fill(words, words + count, std::uint16_t{0});
  std::size_t done = 0;
  while (done < count) {
    const std::uint32_t at = static_cast<std::uint32_t>(address + done);
    const std::uint32_t run = RunAt(at, count - done);
    if (!ReadCardMemory(card_, PageOf(at), OffsetOf(at), words + done, run)) {
      failed_ = true;
      return false;
    }
    done += run;
  }
  return true;
}

bool DriverCardWords::ReadWords(std::uint32_t address, std::size_t count,
                                std::uint16_t* words) const {
  if (!Contains(address, count)) {
    std::fill(words, words + count, std::uint16_t{0});
    failed_ = true;
    // The second number is one past the last word asked for. It is widened before the addition so
    // that an end beyond 32 bits prints in full.
    card_.errors->ReportError(FormatText(
        "words 0x%x to 0x%llx lie outside the card's 0x%x words", address,
        static_cast<unsigned long long>(address) + count, memorySize_));
    return false;
  }
  return ReadRuns(address, count, words);
}

bool DriverCardWords::WriteWords(std::uint32_t address, std::size_t count,
                                 const std::uint16_t* words) {
  // A request out of bounds is refused whole, before any word is written. Once the loop has
  // started, a failure leaves the earlier runs on the card, and there is no rollback.
  if (!Contains(address, count)) {
    failed_ = true;
    card_.errors->ReportError(FormatText(
        "words 0x%x to 0x%llx lie outside the card's 0x%x words", address,
        static_cast<unsigned long long>(address) + count, memorySize_));
    return false;
  }
  std::size_t done = 0;
  while (done < count) {
    const std::uint32_t at = static_cast<std::uint32_t>(address + done);
    const std::uint32_t run = RunAt(at, count - done);
    if (!WriteCardMemory(card_, PageOf(at), OffsetOf(at), words + done, run)) {
      failed_ = true;
      return false;
    }
    done += run;
  }
  return true;
}

}  // namespace kestrun::check
