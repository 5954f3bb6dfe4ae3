// BankBlock: one block of bank data planned for upload. A load keeps its
// blocks in a std::vector, in upload order.
#ifndef KESTRUN_BANK_BANK_BLOCK_H_
#define KESTRUN_BANK_BANK_BLOCK_H_

#include <array>
#include <cstdint>

#include "card/driver.h"

namespace kestrun {

constexpr int kSamplePieces = 128;
constexpr int kParameterPages = 2;

struct BankBlock {
  CardAddress cardAddress = 0;   // where the next word goes; advanced by upload
  std::uint32_t fileOffset = 0;  // byte offset of the next word in the file
  std::int32_t length = 0;       // words
  std::uint16_t kind = 0;        // also the block's type in the table
};

using SamplePieceAddresses = std::array<CardAddress, kSamplePieces>;
using ParameterPageAddresses = std::array<CardAddress, kParameterPages>;

}  // namespace kestrun

#endif  // KESTRUN_BANK_BANK_BLOCK_H_
