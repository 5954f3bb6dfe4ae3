// How a subcommand names and opens a card: the NAME argument and the
// --devices option, the card's image path, and opening it for viewing (no
// lock: works while the loader holds the card) or for a change (the
// exclusive lock: refused while the card is in use). Failures are printed as
// "kestrun-card: ..." on standard error and come back as an exit status.
//
// OpenCard first looks for the card's commit journal (bank/commit_journal.h)
// and, holding the card alone, puts back the tables of a load that ended
// during its table writes, with a "kestrun-card: note: ..." line.
//
// A card named as a device, "\\.\NAME", is reached through its driver with
// the device access layer the loader uses (OpenCard): only its memory can be
// read and written that way. The commands that work on the image itself
// (init, trace, fault, power-cycle) refuse a device name as bad usage.
//
// Number arguments are read as tools/common/numbers.h reads them (no size
// suffix), with the tool's prefix and the argument's name:
//   kestrun-card: WHAT: 'TEXT' is not a number (decimal, or hexadecimal
//   after 0x)
//   kestrun-card: WHAT: TEXT is above MAX (0xMAX)
//
// Thread rules: the tool is single-threaded.
#ifndef KESTRUN_TOOLS_KESTRUN_CARD_CARD_ACCESS_H_
#define KESTRUN_TOOLS_KESTRUN_CARD_CARD_ACCESS_H_

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "bank/table_commit.h"
#include "emulator/card_image.h"
#include "tools/check/card_words.h"
#include "tools/common/numbers.h"

namespace kestrun::card_tool {

using tools::Hex;

struct CardArguments {
  std::string name;     // NAME, or "\\.\NAME" for the card's driver
  std::string devices;  // empty: $KESTRUN_DEVICES or the default folder

  // Whether the card is named as a device.
  bool IsDevice() const;
  // The card's name without the device prefix.
  std::string PlainName() const;
  // The folder the card lives in.
  std::string Folder() const;
  // The image path of the card.
  std::string ImagePath() const;
};

// Adds the NAME positional and the --devices option to `app`.
void AddCardArguments(CLI::App& app, CardArguments& card);

// Prints "kestrun-card: TEXT" on standard error.
void PrintError(const std::string& text);

// Reads `text` as a whole number from 0 to `max`; on failure prints
// "kestrun-card: WHAT: problem" and returns false.
bool ParseArgument(const char* what, const std::string& text, std::uint64_t max,
                   std::uint64_t* value);

// kExitOk when the name (without a device prefix) is one plain file name,
// else prints why and gives kExitUsage.
int CheckCardName(const CardArguments& card);

// Opens the card's image file; on failure prints why and sets `*exitStatus`.
// A device name is refused as bad usage.
std::unique_ptr<const CardImage> OpenForViewing(const CardArguments& card,
                                                int* exitStatus);
std::unique_ptr<CardImage> OpenForChange(const CardArguments& card,
                                         int* exitStatus);

// Prints the failure to make or open the card at `path`.
void PrintCardFileError(const CardArguments& card, const CardFileError& error);

// A card opened by OpenCard: its memory, and its image when it was opened as
// a file.
class OpenedCard {
 public:
  virtual ~OpenedCard() = default;
  virtual check::CardWords& words() = 0;
  // The image, or null through the driver, which shows neither the MPU
  // state nor the driver mode, faults or trace.
  virtual const CardImage* image() const = 0;
  // The image path, or the device path.
  virtual std::string where() const = 0;
  // Where a commit on the card keeps its journal; null when it keeps none.
  virtual const JournalTarget* journal() const = 0;
};

enum class CardUse { kView, kChange };

// Opens the card as an image file (for viewing or for a change, as above),
// or through its driver when it is named as a device; a device is always
// opened for a change, as the loader opens it. On failure prints why and
// sets `*exitStatus`; read and write failures later are printed as they
// happen.
std::unique_ptr<OpenedCard> OpenCard(const CardArguments& card, CardUse use,
                                     int* exitStatus);

}  // namespace kestrun::card_tool

#endif  // KESTRUN_TOOLS_KESTRUN_CARD_CARD_ACCESS_H_
