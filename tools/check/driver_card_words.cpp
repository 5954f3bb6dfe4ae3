/*
 * Carries reads and writes of any length to the driver as a series of bounded calls. Opening comes
 * first, because the memory size it takes from the card is the bound that later reads and writes
 * are checked against before the driver is called. Out-of-range runs and failed driver calls set
 * the same sticky failure flag.
 */
#include "tools/check/driver_card_words.h"

#include <algorithm>

#include "platform/error_report.h"
#include "platform/format_text.h"

namespace kestrun::check {
namespace {

// The run in the pieces one driver call moves, each by `call`
// (ReadCardMemory or WriteCardMemory); false at the first that fails.
template <typename Word, typename Call>
bool InDriverPieces(CardConnection& card, std::uint32_t address,
                    std::size_t count, Word* words, Call call) {
  return ForEachTransfer(
      address, static_cast<std::uint32_t>(count),
      [&](CardAddress at, std::uint32_t done, std::uint32_t n) {
        // done counts the words already moved, so it is also the index in the buffer where this
        // piece belongs.
        return call(card, PageOf(at), OffsetOf(at), words + done, n) != 0;
      });
}

}  // namespace

bool DriverCardWords::Outside(std::uint32_t address, std::size_t count) const {
  if (Contains(address, count)) return false;
  failed_ = true;
  // The second number is one past the run, widened before adding so it cannot wrap: 0xFFFFFFFF
  // plus 2 words prints 0x100000001.
  card_.errors->ReportError(FormatText(
      "words 0x%x to 0x%llx lie outside the card's 0x%x words", address,
      static_cast<unsigned long long>(address) + count, memorySize_));
  return true;
}

std::unique_ptr<DriverCardWords> DriverCardWords::Open(CardConnection card) {
  std::unique_ptr<DriverCardWords> words(new DriverCardWords(card));
  words->memMapAdd_ = GetMemMapAddress(words->card_);
  if (words->memMapAdd_ == kNoCardAddress) {
    card.errors->ReportError("Error in API GetMemMapAddress");
    return nullptr;
  }
  std::uint16_t size[2] = {0, 0};
  // ReadWords would refuse this, as memorySize_ is still 0; the +1 skips entry 0's type word.
  if (!words->ReadRuns(words->memMapAdd_ + 1, 2, size)) return nullptr;
  words->memorySize_ = size[0] | (static_cast<std::uint32_t>(size[1]) << 16);
  return words;
}

bool DriverCardWords::ReadRuns(std::uint32_t address, std::size_t count,
                               std::uint16_t* words) const {
  // Cleared first, so that words not reached after a failed piece are 0 instead of the buffer's
  // old contents.
  std::fill(words, words + count, std::uint16_t{0});
  const bool moved =
      InDriverPieces(card_, address, count, words, &ReadCardMemory);
  failed_ |= !moved;
  return moved;
}

bool DriverCardWords::ReadWords(std::uint32_t address, std::size_t count,
                                std::uint16_t* words) const {
  if (Outside(address, count)) {
    std::fill(words, words + count, std::uint16_t{0});
    return false;
  }
  return ReadRuns(address, count, words);
}

bool DriverCardWords::WriteWords(std::uint32_t address, std::size_t count,
                                 const std::uint16_t* words) {
  if (Outside(address, count)) return false;
  const bool moved =
      InDriverPieces(card_, address, count, words, &WriteCardMemory);
  failed_ |= !moved;
  return moved;
}

bool DriverCardWords::Flush() {
  return card_.devices->FlushFileBuffers(card_.handle);
}

}  // namespace kestrun::check
