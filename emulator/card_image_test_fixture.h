// The card image tests' fixture: a small card made fresh in a folder of its
// own for each test, and whole-file reads and writes for corrupting it.
#ifndef KESTRUN_EMULATOR_CARD_IMAGE_TEST_FIXTURE_H_
#define KESTRUN_EMULATOR_CARD_IMAGE_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/card_files.h"
#include "emulator/card_layout.h"
#include "platform/temp_folder.h"

namespace kestrun {

using Bytes = std::vector<unsigned char>;

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(
      static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()),
          static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A small card: 0x1000 words, control area at 0x800.
inline CardLayout SmallLayout() {
  CardLayout layout;
  layout.memorySize = 0x1000;
  layout.memMapAdd = 0x800;
  layout.table = {
      {0, 0x1000}, {1, 0}, {3, 0x800}, {1, 0x8E8}, {0xFFFF, 0x1000}};
  return layout;
}

class CardImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    path_ = folder_.File("card");
    CardFileError error;
    ASSERT_TRUE(CreateCard(path_, SmallLayout(), false, &error))
        << error.reason;
  }

  TempFolder folder_;
  std::string path_;
};

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_CARD_IMAGE_TEST_FIXTURE_H_
