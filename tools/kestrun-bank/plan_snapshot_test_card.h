// The card both snapshot test files copy: 0x1000000 words (32 MB of memory)
// with a few words written far apart, in a folder of its own.
//
// Thread rules: test code, one thread.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_PLAN_SNAPSHOT_TEST_CARD_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_PLAN_SNAPSHOT_TEST_CARD_H_

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "emulator/card_image.h"

namespace kestrun::banktool {

// Makes the card's image file `image`; a failure fails the calling test
// (wrap the call in ASSERT_NO_FATAL_FAILURE).
inline void MakeFarApartCard(const std::string& image) {
  CardFileError error;
  std::unique_ptr<CardImage> card =
      CardImage::CreateBlank(image, 0x1000000, &error);
  ASSERT_NE(card, nullptr) << error.reason;
  card->SetWord(0, 0x1234);
  card->SetWord(0x800000, 0xBEEF);
  card->SetWord(0xFFFFFF, 0x0001);
  card->setMemMapAdd(0x200000);
}

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_PLAN_SNAPSHOT_TEST_CARD_H_
