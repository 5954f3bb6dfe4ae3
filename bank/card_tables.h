// Host copies of the card's control tables, word for word as they lie on the
// card: the MemoryMappingTable (64 entries of 3 words) and the
// SoundBankDefinition (8 records of 5 words). A 32-bit field is two words,
// low word first, and is always read and written as two words.
//
// Control area at MemMapAdd, in words:
//   0..191    MemoryMappingTable   entry i = words 3i (type), 3i+1 (address
//                                  low), 3i+2 (address high)
//   192..231  SoundBankDefinition  record k = words 5k..5k+4: prioFirst (2
//                                  words), prioSecond (2 words), priority
#ifndef KESTRUN_BANK_CARD_TABLES_H_
#define KESTRUN_BANK_CARD_TABLES_H_

#include <array>
#include <cstdint>

#include "card/driver.h"

namespace kestrun {

constexpr int kTableEntries = 64;
constexpr int kTableWords = 192;
constexpr int kBankSlots = 8;
constexpr int kBankWords = 40;
constexpr int kControlAreaWords = 232;
constexpr int kMidiReserveWords = 512;

// Block types of the MemoryMappingTable.
enum BlockType : std::uint16_t {
  kMemorySize = 0x0000,
  kFree = 0x0001,
  kRomBlock = 0x0002,  // the card's ROM sound set; any unknown type is occupied
  kControlArea = 0x0003,
  kMidiMapping = 0x0004,
  kMidiReserve = 0x0005,
  kEndOfTable = 0xFFFF,
};
constexpr std::uint8_t kParameterKind = 0x10;  // low byte of a parameter page
constexpr std::uint8_t kSampleKind = 0x11;     // low byte of a sample piece

struct MemoryMappingTable {
  std::array<std::uint16_t, kTableWords> words{};

  std::uint16_t type(int entry) const { return words[3 * entry]; }
  void setType(int entry, std::uint16_t t) { words[3 * entry] = t; }
  CardAddress address(int entry) const {
    return static_cast<CardAddress>(words[3 * entry + 1]) |
           (static_cast<CardAddress>(words[3 * entry + 2]) << 16);
  }
  void setAddress(int entry, CardAddress a) {
    words[3 * entry + 1] = static_cast<std::uint16_t>(a & 0xFFFF);
    words[3 * entry + 2] = static_cast<std::uint16_t>(a >> 16);
  }
};

struct SoundBankDefinition {
  std::array<std::uint16_t, kBankWords> words{};

  std::uint32_t prioFirst(int slot) const { return Get32(5 * slot); }
  std::uint32_t prioSecond(int slot) const { return Get32(5 * slot + 2); }
  std::uint16_t priority(int slot) const { return words[5 * slot + 4]; }
  void setRecord(int slot, std::uint32_t first, std::uint32_t second,
                 std::uint16_t prio) {
    Set32(5 * slot, first);
    Set32(5 * slot + 2, second);
    words[5 * slot + 4] = prio;
  }

 private:
  std::uint32_t Get32(int w) const {
    return static_cast<std::uint32_t>(words[w]) |
           (static_cast<std::uint32_t>(words[w + 1]) << 16);
  }
  void Set32(int w, std::uint32_t v) {
    words[w] = static_cast<std::uint16_t>(v & 0xFFFF);
    words[w + 1] = static_cast<std::uint16_t>(v >> 16);
  }
};

}  // namespace kestrun

#endif  // KESTRUN_BANK_CARD_TABLES_H_
