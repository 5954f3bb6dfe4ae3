// The layout of a card as a person describes it: memory size, MemMapAdd,
// driver mode, the memory mapping table from entry 0 up to and including its
// end marker, the eight bank slots and the MPU state. The factory state is
// one such layout; `kestrun-card init --table` writes any other, and `show`
// reads a card back as one.
//
// The card's control area lies at MemMapAdd, in 16-bit words:
//   0..191    memory mapping table, 64 entries of 3 words: type, address low
//             word, address high word
//   192..231  bank slots, 8 records of 5 words: prioFirst (low word first),
//             prioSecond (low word first), priority
//
// Thread rules: plain records and functions; a CardImage passed in is used
// by the calling thread only.
#ifndef KESTRUN_EMULATOR_CARD_LAYOUT_H_
#define KESTRUN_EMULATOR_CARD_LAYOUT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/card_image.h"
#include "emulator/mpu.h"

namespace kestrun {

constexpr int kLayoutTableEntries = 64;
constexpr int kLayoutBankSlots = 8;
constexpr std::uint32_t kLayoutTableWords = 192;
constexpr std::uint32_t kLayoutControlAreaWords = 232;
constexpr std::uint16_t kLayoutEndMarker = 0xFFFF;

// The factory state.
constexpr std::uint32_t kFactoryMemoryWords = 0x400000;
constexpr std::uint32_t kFactoryMemMapAdd = 0x200000;
constexpr std::uint16_t kFactoryRomType = 0x0002;
constexpr std::uint32_t kFactoryDriverMode = 1;
// The smallest memory that holds the factory layout with a free block.
constexpr std::uint32_t kFactoryMinMemoryWords = kFactoryMemMapAdd +
                                                 kLayoutControlAreaWords + 1;

struct LayoutEntry {
  std::uint16_t type = 0;
  std::uint32_t address = 0;
};

struct LayoutBank {
  std::uint32_t prioFirst = 0;
  std::uint32_t prioSecond = 0;
  std::uint16_t priority = 0;
};

struct LayoutMpu {
  bool uart = false;
  std::array<std::uint8_t, kMpuChannels> programs{};
  std::vector<std::uint8_t> waiting;  // answers waiting, oldest first
};

struct CardLayout {
  std::uint32_t memorySize = 0;
  std::uint32_t memMapAdd = 0;
  std::uint32_t driverMode = kFactoryDriverMode;
  std::vector<LayoutEntry> table;  // entry 0 up to and including the end marker
  std::array<LayoutBank, kLayoutBankSlots> banks{};
  LayoutMpu mpu;
};

// What is wrong with a layout: the field ("memMapAdd", "table[3].type") and
// what is wrong with it.
struct LayoutProblem {
  std::string field;
  std::string message;
};

// Whether the layout can be written to a card: memory size within the
// image format's limits, the control area inside memory, 1 to 64 table
// entries of which exactly the last is the end marker, at most 32 answers
// waiting and programs 0 to 127. The table's contents are otherwise taken as
// they are: the card never checks them.
std::optional<LayoutProblem> CheckLayout(const CardLayout& layout);

// Empty when a factory card of `memorySize` words can be made, else why not.
std::string CheckFactoryMemorySize(std::uint32_t memorySize);

// The factory layout: a ROM block (type 0x0002) at 0, the control area at
// 0x200000, one free block from 0x2000E8 to the end, the end marker holding
// the memory size; empty bank slots; MPU outside UART mode, nothing waiting,
// every program 0; driver mode 1.
CardLayout FactoryLayout(std::uint32_t memorySize);

// A card read back as a layout. `notes` says what could not be read as a
// layout (a control area that runs past memory, no end marker among the 64
// entries); the table then holds what could be read.
struct CardLayoutView {
  CardLayout layout;
  bool endMarkerFound = false;
  std::vector<std::string> notes;
};
CardLayoutView ReadCardLayout(const CardImage& card);

// Puts a checked layout of the card's memory size into the card: MemMapAdd,
// driver mode, MPU state, the table at MemMapAdd with the entries after the
// end marker zero, and the bank slots. Other memory is left as it is.
void ApplyLayout(CardImage& card, const CardLayout& layout);

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_CARD_LAYOUT_H_
