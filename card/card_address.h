// Card memory addresses: a CardAddress counts 16-bit words, its upper 16
// bits the page (64K words), its lower 16 bits the word offset in the page.
// The driver moves at most kMaxTransferWords (platform/control_codes.h)
// words in one call, inside one page; ForEachTransfer cuts a run of any length into such pieces.
//
// Thread rules: plain values and functions without state.
#ifndef KESTRUN_CARD_CARD_ADDRESS_H_
#define KESTRUN_CARD_CARD_ADDRESS_H_

#include <algorithm>
#include <cstdint>

#include "platform/control_codes.h"  // kMaxTransferWords

namespace kestrun {

using CardAddress = std::uint32_t;
constexpr CardAddress kNoCardAddress = 0xFFFFFFFFu;  // "-1": none exists

constexpr std::uint32_t kPageWords = 0x10000;

constexpr std::uint16_t PageOf(CardAddress address) {
  return static_cast<std::uint16_t>(address >> 16);
}
constexpr std::uint16_t OffsetOf(CardAddress address) {
  return static_cast<std::uint16_t>(address & 0xFFFF);
}

// Calls piece(at, done, n) for the pieces of the run of `count` words from
// `address`, in order: each at most kMaxTransferWords long and inside one
// page, `done` the words before it. Stops at the first piece that gives
// false, and gives false then.
template <typename Piece>
bool ForEachTransfer(CardAddress address, std::uint32_t count, Piece piece) {
  std::uint32_t done = 0;
  while (done < count) {
    const CardAddress at = address + done;
    const std::uint32_t n =
        std::min({count - done, kPageWords - OffsetOf(at), kMaxTransferWords});
    if (!piece(at, done, n)) return false;
    done += n;
  }
  return true;
}

}  // namespace kestrun

#endif  // KESTRUN_CARD_CARD_ADDRESS_H_
