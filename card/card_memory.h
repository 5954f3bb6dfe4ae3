// Guarded transfers of word runs to and from card memory.
#ifndef KESTRUN_CARD_CARD_MEMORY_H_
#define KESTRUN_CARD_CARD_MEMORY_H_

#include <cstdint>

#include "card/driver.h"

namespace kestrun {

// Result codes of both transfers.
enum : std::uint16_t {
  kTransferDone = 0,     // done; also for a count of 0
  kTransferRefused = 1,  // count above 0x8000, or (write) page beyond memory
  kTransferBadRun = 2,   // read: crosses its page end; write: no memory size
  kTransferFailed = 3,   // the driver call failed (already reported)
};

std::uint16_t ReadCardWords(CardConnection& card, std::uint16_t* destination,
                            std::uint16_t page, std::uint16_t offset,
                            std::uint32_t count);
std::uint16_t WriteCardWords(CardConnection& card, const std::uint16_t* source,
                             std::uint16_t page, std::uint16_t offset,
                             std::uint32_t count);

// The same at a CardAddress: its page and offset.
inline std::uint16_t ReadCardWordsAt(CardConnection& card, CardAddress at,
                                     std::uint16_t* destination,
                                     std::uint32_t count) {
  return ReadCardWords(card, destination, PageOf(at), OffsetOf(at), count);
}
inline std::uint16_t WriteCardWordsAt(CardConnection& card, CardAddress at,
                                      const std::uint16_t* source,
                                      std::uint32_t count) {
  return WriteCardWords(card, source, PageOf(at), OffsetOf(at), count);
}

// A run of any length: read in the pieces of ForEachTransfer; written in
// pieces of at most kMaxTransferWords, each split at a page end by
// WriteCardWords itself (so a run of up to kMaxTransferWords is one
// WriteCardWords). False at the first piece that fails.
bool ReadCardRun(CardConnection& card, CardAddress at, std::uint32_t count,
                 std::uint16_t* words);
bool WriteCardRun(CardConnection& card, CardAddress at, std::uint32_t count,
                  const std::uint16_t* words);

}  // namespace kestrun

#endif  // KESTRUN_CARD_CARD_MEMORY_H_
