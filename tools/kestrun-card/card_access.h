// How a subcommand names and opens a card: the NAME argument and the
// --devices option, the card's image path, and opening it for viewing (no
// lock: works while the loader holds the card) or for a change (the
// exclusive lock: refused while the card is in use). Failures are printed as
// "kestrun-card: ..." on standard error and come back as an exit status.
//
// Thread rules: the tool is single-threaded.
#ifndef KESTRUN_TOOLS_KESTRUN_CARD_CARD_ACCESS_H_
#define KESTRUN_TOOLS_KESTRUN_CARD_CARD_ACCESS_H_

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "emulator/card_image.h"

namespace kestrun::card_tool {

struct CardArguments {
  std::string name;
  std::string devices;  // empty: $KESTRUN_DEVICES or the default folder

  // The folder the card lives in.
  std::string Folder() const;
  // The image path of the card.
  std::string ImagePath() const;
};

// Adds the NAME positional and the --devices option to `app`.
void AddCardArguments(CLI::App& app, CardArguments& card);

// Prints "kestrun-card: TEXT" on standard error.
void PrintError(const std::string& text);

// kExitOk when the name is one plain file name, else prints why and gives
// kExitUsage.
int CheckCardName(const CardArguments& card);

// Opens the card; on failure prints why and sets `*exitStatus`.
std::unique_ptr<const CardImage> OpenForViewing(const CardArguments& card,
                                                int* exitStatus);
std::unique_ptr<CardImage> OpenForChange(const CardArguments& card,
                                         int* exitStatus);

// Prints the failure to make or open the card at `path`.
void PrintCardFileError(const CardArguments& card, const CardFileError& error);

}  // namespace kestrun::card_tool

#endif  // KESTRUN_TOOLS_KESTRUN_CARD_CARD_ACCESS_H_
