/*
 * Bounds-checks each transfer of words before passing it to the card image, and turns a range
 * error or an error number from the image into one text. Such failures go through Fail, which sets
 * a flag that nothing here clears, so a caller can make a run of accesses and ask failed() once at
 * the end.
 */
#include "tools/check/image_card_words.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/error_report.h"
#include "platform/format_text.h"

namespace kestrun::check {

// Only a reference to the card is kept, so the card must outlive this object.
ImageCardWords::ImageCardWords(const CardImage& card, Reporter report)
    : view_(card), report_(std::move(report)) {}

ImageCardWords::ImageCardWords(CardImage& card, Reporter report)
    : view_(card), change_(&card), report_(std::move(report)) {}

bool ImageCardWords::Fail(const std::string& text) const {
  failed_ = true;
  if (report_) report_(text);
  return false;
}

bool ImageCardWords::ReadWords(std::uint32_t address, std::size_t count,
                               std::uint16_t* words) const {
  // Zeroed before the range check, so after a range failure the caller finds zeros and not stale
  // words.
  std::fill(words, words + count, std::uint16_t{0});
  if (!Contains(address, count))
    return Fail(
        FormatText("words 0x%x to 0x%llx lie outside the card's 0x%x "
                   "words",
                   address, static_cast<unsigned long long>(address) + count,
                   memorySize()));
  const int error = view_.ReadWords(address, count, words);
  if (error != 0) return Fail(view_.path() + ": " + std::strerror(error));
  return true;
}

bool ImageCardWords::WriteWords(std::uint32_t address, std::size_t count,
                                const std::uint16_t* words) {
  if (change_ == nullptr) return Fail("the card is open for viewing only");
  if (!Contains(address, count))
    return Fail(
        FormatText("words 0x%x to 0x%llx lie outside the card's 0x%x "
                   "words",
                   address, static_cast<unsigned long long>(address) + count,
                   memorySize()));
  const int error = change_->WriteWords(address, count, words);
  if (error != 0) return Fail(view_.path() + ": " + std::strerror(error));
  return true;
}

// A failed flush shows only in the result; it neither sets failed_ nor calls the reporter.
bool ImageCardWords::Flush() {
  return change_ == nullptr || change_->Flush() == 0;
}

}  // namespace kestrun::check
