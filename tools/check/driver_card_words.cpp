#include "tools/check/driver_card_words.h"

#include <algorithm>

#include "platform/error_report.h"
#include "platform/format_text.h"

namespace kestrun::check {

std::unique_ptr<DriverCardWords> DriverCardWords::Open(CardConnection card) {
  std::unique_ptr<DriverCardWords> words(new DriverCardWords(card));
  words->memMapAdd_ = GetMemMapAddress(words->card_);
  if (words->memMapAdd_ == kNoCardAddress) {
    card.errors->ReportError("Error in API GetMemMapAddress");
    return nullptr;
  }
  std::uint16_t size[2] = {0, 0};
  if (!words->ReadRuns(words->memMapAdd_ + 1, 2, size)) return nullptr;
  words->memorySize_ = size[0] | (static_cast<std::uint32_t>(size[1]) << 16);
  return words;
}

bool DriverCardWords::ReadRuns(std::uint32_t address, std::size_t count,
                               std::uint16_t* words) const {
  std::fill(words, words + count, std::uint16_t{0});
  const bool moved = ForEachTransfer(
      address, static_cast<std::uint32_t>(count),
      [&](CardAddress at, std::uint32_t done, std::uint32_t n) {
        return ReadCardMemory(card_, PageOf(at), OffsetOf(at), words + done,
                              n) != 0;
      });
  failed_ |= !moved;
  return moved;
}

bool DriverCardWords::ReadWords(std::uint32_t address, std::size_t count,
                                std::uint16_t* words) const {
  if (!Contains(address, count)) {
    std::fill(words, words + count, std::uint16_t{0});
    failed_ = true;
    card_.errors->ReportError(FormatText(
        "words 0x%x to 0x%llx lie outside the card's 0x%x words", address,
        static_cast<unsigned long long>(address) + count, memorySize_));
    return false;
  }
  return ReadRuns(address, count, words);
}

bool DriverCardWords::WriteWords(std::uint32_t address, std::size_t count,
                                 const std::uint16_t* words) {
  if (!Contains(address, count)) {
    failed_ = true;
    card_.errors->ReportError(FormatText(
        "words 0x%x to 0x%llx lie outside the card's 0x%x words", address,
        static_cast<unsigned long long>(address) + count, memorySize_));
    return false;
  }
  const bool moved = ForEachTransfer(
      address, static_cast<std::uint32_t>(count),
      [&](CardAddress at, std::uint32_t done, std::uint32_t n) {
        return WriteCardMemory(card_, PageOf(at), OffsetOf(at), words + done,
                               n) != 0;
      });
  failed_ |= !moved;
  return moved;
}

bool DriverCardWords::Flush() {
  return card_.devices->FlushFileBuffers(card_.handle);
}

}  // namespace kestrun::check
