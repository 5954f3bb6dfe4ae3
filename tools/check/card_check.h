// The check of a card as its synthesizer reads it: the memory mapping table,
// the bank slots and the MIDI mapping table, every inconsistency reported
// with the entry, slot or word where it lies. It reads the card only.
//
// What it holds the card to:
//   table   entry 0 is the memory size and equals the card's; an end marker
//           lies within the 64 entries; from entry 1 up to it the addresses
//           ascend and every block lies inside memory; one block, of type
//           control area and 232 words long, begins at MemMapAdd; no other
//           control area, MIDI mapping or reserve block stands elsewhere;
//           bank blocks name slots 0 to 7
//   MIDI    a MIDI mapping block follows the control area, holding the
//           table's word 0 words (room left over after a table that walks
//           cleanly is only noted: the synthesizer reads no further than
//           word 0 says), then a 512-word reserve; a card without one (its
//           factory state) is only noted, unless a slot holds a bank that
//           the synthesizer then cannot reach. The table walks as laid out
//           (tools/check/midi_table.h) to exactly its length; program
//           pointers point at their sub-lists; lists are in key order;
//           records name used slots and pages, their offsets lie inside
//           their pages; the page words of a slot the table uses are the
//           pages of its parameter blocks, those of empty slots 0
//   slots   a used slot has its parameter page blocks (one or two pages, the
//           first a whole page when there are two); its sample blocks form
//           pieces 0 to n-1 (whole aligned units but for the last piece);
//           blocks of a slot belong to a used slot
//
// Thread rules: plain functions; the card is read by the calling thread.
#ifndef KESTRUN_TOOLS_CHECK_CARD_CHECK_H_
#define KESTRUN_TOOLS_CHECK_CARD_CHECK_H_

#include "tools/check/card_view.h"
#include "tools/check/card_words.h"
#include "tools/check/findings.h"

namespace kestrun::check {

void CheckCard(const CardWords& card, const CardView& view,
               CheckReport& report);

}  // namespace kestrun::check

#endif  // KESTRUN_TOOLS_CHECK_CARD_CHECK_H_
