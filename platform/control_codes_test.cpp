/*
 * Checks the memory call encoding against byte tables written out by hand, then its refusals, then
 * the table of codes and names. The encoder and decoder are tested separately against the same
 * expected bytes and also in a round trip with a real pointer. Refusals are checked for what they
 * leave behind too: a size of 0, or an output variable that keeps its old value.
 */
#include "platform/control_codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestrun {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Cuts the fixed 20-byte array to the part in use, so a 32-bit call compares as 16 bytes without
// the unused tail.
Bytes Used(const MemoryCallInput& input) {
  return Bytes(input.bytes.begin(), input.bytes.begin() + input.size);
}

// One call, as a 32-bit and as a 64-bit caller sends it: the same twelve
// bytes of fields, then the address in four or in eight bytes.
struct LayoutCase {
  const char* name;
  std::uint32_t width;
  MemoryCall call;
  Bytes bytes;
};

std::vector<LayoutCase> LayoutCases() {
  // The address has its top bit set, so a sign extension on the way to 64 bits would show as FF
  // bytes in the high half, where zeros are expected.
  const MemoryCall call{0x23, 0x1234, 0x1000, 0x89ABCDEFu};
  // Page and offset fill their low 16 bits, the count equals kMaxTransferWords, and the address
  // needs more than 32 bits, so a lost high half would be noticed.
  const MemoryCall high{0xFFFF, 0xFFFF, 0x8000, 0x00007FFE12345678u};
  return {
      {"32-bit",
       4,
       call,
       {0x23, 0x00, 0x00, 0x00,  // page
        0x34, 0x12, 0x00, 0x00,  // word offset
        0x00, 0x10, 0x00, 0x00,  // word count
        0xEF, 0xCD, 0xAB, 0x89}},
      {"64-bit",
       8,
       call,
       {0x23, 0x00, 0x00, 0x00,  // page
        0x34, 0x12, 0x00, 0x00,  // word offset
        0x00, 0x10, 0x00, 0x00,  // word count
        0xEF, 0xCD, 0xAB, 0x89,  // address, low half
        0x00, 0x00, 0x00, 0x00}},
      {"64-bit address above 4 GB",
       8,
       high,
       {0xFF, 0xFF, 0x00, 0x00,  // page
        0xFF, 0xFF, 0x00, 0x00,  // word offset
        0x00, 0x80, 0x00, 0x00,  // word count
        0x78, 0x56, 0x34, 0x12,  // address, low half
        0xFE, 0x7F, 0x00, 0x00}},
  };
}

TEST(ControlCodesTest, MemoryCallLayoutForBothWidths) {
  EXPECT_EQ(MemoryInputSize(4), 16u);
  EXPECT_EQ(MemoryInputSize(8), 20u);
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Used(EncodeMemoryCall(c.call, c.width)), c.bytes);
    MemoryCall decoded;
    // Decodes the expected bytes, not the encoder's output, so that a matching mistake in both
    // functions cannot cancel out.
    ASSERT_TRUE(DecodeMemoryCall(c.bytes.data(),
                                 static_cast<std::uint32_t>(c.bytes.size()),
                                 c.width, &decoded));
    EXPECT_EQ(decoded.page, c.call.page);
    EXPECT_EQ(decoded.offset, c.call.offset);
    EXPECT_EQ(decoded.count, c.call.count);
    EXPECT_EQ(decoded.hostAddress, c.call.hostAddress);
  }
}

TEST(ControlCodesTest, ThisProgramsWidthIsItsPointers) {
  EXPECT_EQ(kHostAddressSize, sizeof(void*));
  EXPECT_EQ(kMemoryInputSize, MemoryInputSize(sizeof(void*)));
  // A real buffer's address survives the round trip at this width.
  std::uint16_t words[4] = {};
  // The address goes through uintptr_t, which widens to the 64-bit field without loss at either
  // pointer width.
  MemoryCall call{1, 2, 4, reinterpret_cast<std::uintptr_t>(words)};
  MemoryCallInput input = EncodeMemoryCall(call, kHostAddressSize);
  ASSERT_EQ(input.size, kMemoryInputSize);
  MemoryCall decoded;
  ASSERT_TRUE(DecodeMemoryCall(input.bytes.data(), input.size,
                               kHostAddressSize, &decoded));
  EXPECT_EQ(reinterpret_cast<std::uint16_t*>(
                static_cast<std::uintptr_t>(decoded.hostAddress)),
            words);
}

TEST(ControlCodesTest, InputsOfTheOtherWidthOrNoneAreRefused) {
  const MemoryCall call{1, 2, 3, 0x1000};
  const MemoryCallInput narrow = EncodeMemoryCall(call, 4);
  const MemoryCallInput wide = EncodeMemoryCall(call, 8);
  ASSERT_EQ(narrow.size, 16u);
  ASSERT_EQ(wide.size, 20u);
  const MemoryCall untouched{7, 7, 7, 7};
  // Each case breaks one condition. The null input has the right size for width 8, so only the
  // null check can refuse it; sizes 14 and 12 equal 12 plus their widths, so only the width check
  // can refuse those.
  struct Case {
    const char* name;
    const void* input;
    std::uint32_t size;
    std::uint32_t width;
  } cases[] = {
      {"32-bit input to a 64-bit driver", narrow.bytes.data(), 16, 8},
      {"64-bit input to a 32-bit driver", wide.bytes.data(), 20, 4},
      {"one byte short", wide.bytes.data(), 19, 8},
      {"one byte long", narrow.bytes.data(), 17, 4},
      {"no input", nullptr, 20, 8},
      {"a width of 2", narrow.bytes.data(), 14, 2},
      {"a width of 0", narrow.bytes.data(), 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from sevens, which differ from the encoded 1, 2, 3 and 0x1000, so a partial decode
    // before the refusal would show.
    MemoryCall decoded = untouched;
    EXPECT_FALSE(DecodeMemoryCall(c.input, c.size, c.width, &decoded));
    EXPECT_EQ(decoded.hostAddress, 7u);
    EXPECT_EQ(decoded.page, 7u);
  }
}

TEST(ControlCodesTest, AnAddressThatDoesNotFitIsNotCut) {
  // Cutting would hand the driver some other, valid-looking address.
  EXPECT_EQ(EncodeMemoryCall({0, 0, 1, 0x100000000u}, 4).size, 0u);
  // The largest address that fits in four bytes is still accepted, which pins the limit from both
  // sides.
  EXPECT_EQ(EncodeMemoryCall({0, 0, 1, 0xFFFFFFFFu}, 4).size, 16u);
  EXPECT_EQ(EncodeMemoryCall({0, 0, 1, 0x1000}, 2).size, 0u);
  // Width 16 would need 28 bytes, more than the 20 the buffer holds.
  EXPECT_EQ(EncodeMemoryCall({0, 0, 1, 0x1000}, 16).size, 0u);
}

TEST(ControlCodesTest, NamesAndCodes) {
  const std::uint32_t codes[] = {kIoctlReadPortByte,    kIoctlWritePortByte,
                                 kIoctlReadCardMemory,  kIoctlWriteCardMemory,
                                 kIoctlSetDriverMode,   kIoctlGetMemMapAddress};
  for (std::uint32_t code : codes) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(IsKnownControlCode(code));
    EXPECT_EQ(code >> 16, 0x9C40u);  // device type
    EXPECT_EQ(code & 3u, 0u);        // METHOD_BUFFERED
    std::uint32_t back = 0;
    ASSERT_TRUE(ControlCodeFromName(ControlCodeName(code), &back));
    EXPECT_EQ(back, code);
  }
  // This code has the same device type and method bits as the real ones, so only the table lookup
  // can tell it apart.
  EXPECT_FALSE(IsKnownControlCode(0x9C40A468u));
  EXPECT_STREQ(ControlCodeName(0x9C40A468u), "Unknown");
  std::uint32_t none = 5;
  // "Unknown" is the fallback text and no table entry, so it must not turn back into a code.
  EXPECT_FALSE(ControlCodeFromName("Unknown", &none));
  EXPECT_EQ(none, 5u);
}

}  // namespace
}  // namespace kestrun
