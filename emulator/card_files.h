// Making and resetting card images as whole files.
//
// A new card is written to a temporary file beside its final name and only
// then put in place, so that a card never exists half written and a viewer
// that has the old image mapped keeps reading the old file.
//
// Thread rules: plain functions; each works on files, not shared state.
#ifndef KESTRUN_EMULATOR_CARD_FILES_H_
#define KESTRUN_EMULATOR_CARD_FILES_H_

#include <string>

#include "emulator/card_image.h"
#include "emulator/card_layout.h"

namespace kestrun {

// Writes a card of `layout` (which CheckLayout accepts) at `path`. Without
// `replace`, an existing file is left alone and kExists returned; with it, an
// existing card is replaced unless another open holds it (kLocked). On any
// failure nothing at `path` has changed.
bool CreateCard(const std::string& path, const CardLayout& layout, bool replace,
                CardFileError* error);

// Puts an open card back into the factory state of its memory size: memory
// cleared, factory layout, MPU idle, empty trace. Faults stay, as they are
// kept until cleared. Fails with the reason when the memory size cannot hold
// the factory layout; the card is then unchanged. Fails too when the image
// file refuses the clearing of memory; memory may then be partly cleared,
// the rest of the card is unchanged.
bool PowerCycle(CardImage& card, std::string* reason);

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_CARD_FILES_H_
