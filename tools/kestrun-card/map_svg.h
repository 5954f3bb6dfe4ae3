// The SVG picture of card memory that `kestrun-card map` draws.
//
// Card memory is drawn page by page: one row per 64K-word page, its address
// on the left, 64 words to a pixel, every block of the memory mapping table
// to scale in the colour of its type (ROM sound set and other occupied
// blocks, control area, MIDI mapping table, its reserve, free memory, and
// each bank slot's sample pieces and parameter pages), with a legend.
//
// One shape per block: each block of the table (entries 1 up to the end
// marker) is exactly one <path class="block ..."> element with
// data-block="ENTRY" (its table index), data-type, data-start and data-end;
// a block that spans several pages is one rectangle per page row inside that
// one path. A block that holds no word (its next entry does not lie after
// it) is drawn as a one-pixel mark at its address and also has the class
// "invalid"; a block that begins outside memory has an empty path. Memory
// before the first block is drawn as <rect class="unmapped">, no block.
//
// Thread rules: a plain function; the card is read by the calling thread.
#ifndef KESTRUN_TOOLS_KESTRUN_CARD_MAP_SVG_H_
#define KESTRUN_TOOLS_KESTRUN_CARD_MAP_SVG_H_

#include <string>

#include "emulator/card_image.h"
#include "tools/check/card_view.h"

namespace kestrun::card_tool {

std::string RenderCardMap(const check::CardView& view,
                          const std::string& cardName);

}  // namespace kestrun::card_tool

#endif  // KESTRUN_TOOLS_KESTRUN_CARD_MAP_SVG_H_
