/*
 * Checks layouts, builds the factory one, and moves a layout into a card's control area and back.
 * ApplyLayout checks nothing itself, so a layout has to pass CheckLayout first; ReadCardLayout
 * takes whatever the card holds and puts what it cannot read into notes. Both place entry i at
 * MemMapAdd + 3 * i and bank slot s at MemMapAdd + 192 + 5 * s, so a change to one must be made in
 * the other.
 */
#include "emulator/card_layout.h"

#include "emulator/card_image_format.h"
#include "platform/format_text.h"

namespace kestrun {
namespace {

// FactoryLayout writes these types; CheckLayout looks at no type but the end marker.
constexpr std::uint16_t kMemorySizeType = 0x0000;
constexpr std::uint16_t kFreeType = 0x0001;
constexpr std::uint16_t kControlAreaType = 0x0003;

LayoutProblem Problem(std::string field, std::string message) {
  return LayoutProblem{std::move(field), std::move(message)};
}

// Both words must lie in card memory, which callers establish with Contains. The cast comes before
// the shift so that the high word moves up in 32 unsigned bits.
std::uint32_t Read32(const CardImage& card, std::uint32_t address) {
  return static_cast<std::uint32_t>(card.Word(address)) |
         (static_cast<std::uint32_t>(card.Word(address + 1)) << 16);
}

// Low word first, the order Read32 expects: 0x2000E8 becomes 0x00E8 and then 0x0020.
void Write32(CardImage& card, std::uint32_t address, std::uint32_t value) {
  card.SetWord(address, static_cast<std::uint16_t>(value));
  card.SetWord(address + 1, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace

// Returns the first problem found. The order matters, as later checks rely on earlier ones.
std::optional<LayoutProblem> CheckLayout(const CardLayout& layout) {
  if (layout.memorySize == 0 ||
      layout.memorySize > image_format::kMaxMemoryWords)
    return Problem("memorySize",
                   FormatText("%u words is outside 1 to %u", layout.memorySize,
                              image_format::kMaxMemoryWords));
  // Subtracting after the comparison cannot wrap. Adding could: 0xFFFFFFF0 + 232 is 0xD8 in 32
  // bits and would seem to fit.
  if (!(layout.memMapAdd <= layout.memorySize &&
        layout.memorySize - layout.memMapAdd >= kLayoutControlAreaWords))
    return Problem("memMapAdd",
                   FormatText("the control area (%u words) at 0x%X does not "
                              "fit in the card's 0x%X words",
                              kLayoutControlAreaWords, layout.memMapAdd,
                              layout.memorySize));
  // Has to come before the call to back() below, which is undefined on an empty table.
  if (layout.table.empty())
    return Problem("table", "no end marker (type 65535): the table is empty");
  if (layout.table.size() > kLayoutTableEntries)
    return Problem("table",
                   FormatText("%zu entries; the table holds at most %d",
                              layout.table.size(), kLayoutTableEntries));
  // Looks at each entry but the last; for five entries that is 0 to 3. ReadCardLayout stops at the
  // first end marker, so entries behind an early one would be lost on reading back.
  for (std::size_t i = 0; i + 1 < layout.table.size(); ++i) {
    if (layout.table[i].type == kLayoutEndMarker)
      return Problem(FormatText("table[%zu].type", i),
                     "an end marker (65535) before the last entry; the table "
                     "lists entries up to and including its end marker only");
  }
  if (layout.table.back().type != kLayoutEndMarker)
    return Problem("table",
                   "no end marker: the last entry must have type 65535");
  // ApplyLayout drops answers beyond the queue's size without a word, so they are refused here.
  if (layout.mpu.waiting.size() > kMpuQueueSize)
    return Problem("mpu.waiting",
                   FormatText("%zu bytes; the answer queue holds at most %d",
                              layout.mpu.waiting.size(), kMpuQueueSize));
  for (int channel = 0; channel < kMpuChannels; ++channel) {
    if (layout.mpu.programs[channel] > 127)
      return Problem(FormatText("mpu.programs[%d]", channel),
                     FormatText("%u is not a program number (0 to 127)",
                                layout.mpu.programs[channel]));
  }
  return std::nullopt;
}

// Both limits are inclusive. At 0x2000E9 words the free block has one word; at 0x2000E8 it would
// start at the end of memory.
std::string CheckFactoryMemorySize(std::uint32_t memorySize) {
  if (memorySize < kFactoryMinMemoryWords ||
      memorySize > image_format::kMaxMemoryWords)
    return FormatText(
        "a factory card needs 0x%X to 0x%X words of memory "
        "(the ROM block, the control area at 0x%X and a free "
        "block); 0x%X is outside that",
        kFactoryMinMemoryWords, image_format::kMaxMemoryWords,
        kFactoryMemMapAdd, memorySize);
  return {};
}

// Does not check the size; CheckFactoryMemorySize does that. Bank slots and MPU state stay at
// their zero defaults.
CardLayout FactoryLayout(std::uint32_t memorySize) {
  CardLayout layout;
  layout.memorySize = memorySize;
  layout.memMapAdd = kFactoryMemMapAdd;
  layout.driverMode = kFactoryDriverMode;
  layout.table = {
      {kMemorySizeType, memorySize},
      {kFactoryRomType, 0},
      {kControlAreaType, kFactoryMemMapAdd},
      {kFreeType, kFactoryMemMapAdd + kLayoutControlAreaWords},
      {kLayoutEndMarker, memorySize},
  };
  return layout;
}

CardLayoutView ReadCardLayout(const CardImage& card) {
  CardLayoutView view;
  CardLayout& layout = view.layout;
  layout.memorySize = card.memorySize();
  layout.memMapAdd = card.memMapAdd();
  layout.driverMode = card.driverMode();
  // 64 bits wide, so that a MemMapAdd near the top of the 32-bit range does not wrap round to a
  // low address that Contains would accept.
  const std::uint64_t base = layout.memMapAdd;
  for (int i = 0; i < kLayoutTableEntries; ++i) {
    std::uint64_t at = base + 3u * i;
    // An entry is read whole or not at all; one with only its first word in memory ends the table.
    if (!card.Contains(at, 3)) {
      view.notes.push_back(FormatText(
          "the memory mapping table at 0x%X runs past the end of card memory "
          "(0x%X words); entries from %d on cannot be read",
          layout.memMapAdd, layout.memorySize, i));
      break;
    }
    auto address = static_cast<std::uint32_t>(at);
    LayoutEntry entry{card.Word(address), Read32(card, address + 1)};
    layout.table.push_back(entry);
    // The marker has already been added, so the table ends with it, as CheckLayout requires.
    if (entry.type == kLayoutEndMarker) {
      view.endMarkerFound = true;
      break;
    }
  }
  // A table cut off by the end of memory has fewer than 64 entries and its own note, so the size
  // test keeps it from getting a second one.
  if (!view.endMarkerFound && layout.table.size() == kLayoutTableEntries)
    view.notes.push_back(
        "no end marker (type 0xFFFF) among the 64 table entries");
  for (int slot = 0; slot < kLayoutBankSlots; ++slot) {
    std::uint64_t at = base + kLayoutTableWords + 5u * slot;
    if (!card.Contains(at, 5)) continue;  // already noted with the table
    auto address = static_cast<std::uint32_t>(at);
    // Slots that do not fit are skipped above and keep their zeros.
    LayoutBank& bank = layout.banks[slot];
    bank.prioFirst = Read32(card, address);
    bank.prioSecond = Read32(card, address + 2);
    bank.priority = card.Word(address + 4);
  }
  MpuState mpu = card.mpu();
  layout.mpu.uart = mpu.uart;
  layout.mpu.programs = mpu.programs;
  // Only the first mpu.waiting bytes of the queue are answers; the rest of the array is left out.
  layout.mpu.waiting.assign(mpu.queue.begin(), mpu.queue.begin() + mpu.waiting);
  return view;
}

void ApplyLayout(CardImage& card, const CardLayout& layout) {
  card.setMemMapAdd(layout.memMapAdd);
  card.setDriverMode(layout.driverMode);
  // Starts from a default state, so what a layout does not carry, such as a half-received MIDI
  // message, is reset.
  MpuState mpu;
  mpu.uart = layout.mpu.uart;
  mpu.programs = layout.mpu.programs;
  for (std::uint8_t byte : layout.mpu.waiting) {
    if (mpu.waiting < kMpuQueueSize) mpu.queue[mpu.waiting++] = byte;
  }
  card.setMpu(mpu);
  const std::uint32_t base = layout.memMapAdd;
  // Clears the whole table before filling it, otherwise entries of a longer earlier table would
  // remain behind the new end marker.
  for (std::uint32_t word = 0; word < kLayoutTableWords; ++word)
    card.SetWord(base + word, 0);
  for (std::size_t i = 0; i < layout.table.size(); ++i) {
    auto at = static_cast<std::uint32_t>(base + 3 * i);
    card.SetWord(at, layout.table[i].type);
    Write32(card, at + 1, layout.table[i].address);
  }
  // All eight slots are written, including zero ones, so they need no clearing first.
  for (int slot = 0; slot < kLayoutBankSlots; ++slot) {
    std::uint32_t at = base + kLayoutTableWords + 5u * slot;
    const LayoutBank& bank = layout.banks[slot];
    Write32(card, at, bank.prioFirst);
    Write32(card, at + 2, bank.prioSecond);
    card.SetWord(at + 4, bank.priority);
  }
}

}  // namespace kestrun
