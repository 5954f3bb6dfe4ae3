// Card memory as the tools read and change it: the memory size, MemMapAdd
// and runs of 16-bit words. Two implementations: an emulated card's image
// file (tools/check/image_card_words.h) and a card reached through its
// driver (tools/check/driver_card_words.h), so that every command works the
// same on both and only the opening differs.
//
// A read or write that fails has been reported by the implementation (the
// driver's own message) and comes back as false; `failed()` then stays true,
// so that a caller that reads many words may look once, at the end, whether
// what it read is the card. A failed read gives words of 0.
//
// Thread rules: one CardWords is used by one thread at a time.
#ifndef KESTRUN_TOOLS_CHECK_CARD_WORDS_H_
#define KESTRUN_TOOLS_CHECK_CARD_WORDS_H_

#include <cstddef>
#include <cstdint>

namespace kestrun::check {

class CardWords {
 public:
  virtual ~CardWords() = default;

  // Words of card memory: one past the last word.
  virtual std::uint32_t memorySize() const = 0;
  // Where the card's control area lies, as the card reports it.
  virtual std::uint32_t memMapAdd() const = 0;

  // Reads `count` words from `address` into `words`. False after reporting
  // when the words could not be read, or do not lie within memorySize().
  virtual bool ReadWords(std::uint32_t address, std::size_t count,
                         std::uint16_t* words) const = 0;
  // Writes `count` words to `address`. False after reporting; a failed write
  // may have written a leading part of a run that crosses a page.
  virtual bool WriteWords(std::uint32_t address, std::size_t count,
                          const std::uint16_t* words) = 0;
  // True once a read or write has failed.
  virtual bool failed() const = 0;
  // Makes the words written so far last where the card keeps them (an
  // emulated card's image); false when that fails. Reports nothing.
  virtual bool Flush() = 0;

  bool Contains(std::uint64_t address, std::uint64_t count) const {
    return address <= memorySize() && count <= memorySize() - address;
  }
  // One word, 0 when it cannot be read.
  std::uint16_t Word(std::uint32_t address) const {
    std::uint16_t word = 0;
    ReadWords(address, 1, &word);
    return word;
  }
};

}  // namespace kestrun::check

#endif  // KESTRUN_TOOLS_CHECK_CARD_WORDS_H_
