// CardWords over a card reached through its driver, with only the driver's
// memory calls: GetMemMapAddress once when opened, then ReadCardMemory and
// WriteCardMemory in runs of at most 0x8000 words that stay inside one
// 64K-word page, as the driver requires.
//
// The driver does not tell the memory size: as the loader's card memory
// transfer does, it is read from entry 0 of the memory mapping table at
// MemMapAdd (table words 1 and 2, low word first). A card whose table holds
// a wrong size is read as the size says; where that runs past the card's
// memory, the driver refuses the read.
//
// Failures are reported through the connection's ErrorReporter: the
// driver's "Ioctl failed with code %ld\n" for a failed call, "Error in API
// GetMemMapAddress" when the card does not give its MemMapAdd.
//
// Thread rules: one connection, one thread, one call at a time.
#ifndef KESTRUN_TOOLS_CHECK_DRIVER_CARD_WORDS_H_
#define KESTRUN_TOOLS_CHECK_DRIVER_CARD_WORDS_H_

#include <memory>

#include "card/driver.h"
#include "tools/check/card_words.h"

namespace kestrun::check {

class DriverCardWords final : public CardWords {
 public:
  // Asks for MemMapAdd and reads the memory size; null after reporting when
  // either fails.
  static std::unique_ptr<DriverCardWords> Open(CardConnection card);

  std::uint32_t memorySize() const override { return memorySize_; }
  std::uint32_t memMapAdd() const override { return memMapAdd_; }
  bool ReadWords(std::uint32_t address, std::size_t count,
                 std::uint16_t* words) const override;
  bool WriteWords(std::uint32_t address, std::size_t count,
                  const std::uint16_t* words) override;
  bool failed() const override { return failed_; }
  bool Flush() override;

 private:
  explicit DriverCardWords(CardConnection card) : card_(card) {}
  // Reports and marks a failure when the run does not lie in memory.
  bool Outside(std::uint32_t address, std::size_t count) const;
  // Reads or writes without the memory size bound (the size field itself).
  bool ReadRuns(std::uint32_t address, std::size_t count,
                std::uint16_t* words) const;

  mutable CardConnection card_;
  std::uint32_t memMapAdd_ = 0;
  std::uint32_t memorySize_ = 0;
  mutable bool failed_ = false;
};

}  // namespace kestrun::check

#endif  // KESTRUN_TOOLS_CHECK_DRIVER_CARD_WORDS_H_
