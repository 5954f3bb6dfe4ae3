// CardWords over an emulated card's image file, read and written directly.
// A card opened for viewing cannot be written: WriteWords fails.
//
// Thread rules: as CardImage, one thread at a time.
#ifndef KESTRUN_TOOLS_CHECK_IMAGE_CARD_WORDS_H_
#define KESTRUN_TOOLS_CHECK_IMAGE_CARD_WORDS_H_

#include <functional>
#include <string>

#include "emulator/card_image.h"
#include "tools/check/card_words.h"

namespace kestrun::check {

class ImageCardWords final : public CardWords {
 public:
  // `report` receives the message of a failed access.
  using Reporter = std::function<void(const std::string&)>;
  ImageCardWords(const CardImage& card, Reporter report);
  ImageCardWords(CardImage& card, Reporter report);

  std::uint32_t memorySize() const override { return view_.memorySize(); }
  std::uint32_t memMapAdd() const override { return view_.memMapAdd(); }
  bool ReadWords(std::uint32_t address, std::size_t count,
                 std::uint16_t* words) const override;
  bool WriteWords(std::uint32_t address, std::size_t count,
                  const std::uint16_t* words) override;
  bool failed() const override { return failed_; }
  bool Flush() override;

 private:
  bool Fail(const std::string& text) const;

  const CardImage& view_;
  CardImage* change_ = nullptr;  // null when opened for viewing
  Reporter report_;
  mutable bool failed_ = false;
};

}  // namespace kestrun::check

#endif  // KESTRUN_TOOLS_CHECK_IMAGE_CARD_WORDS_H_
