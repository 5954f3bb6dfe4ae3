// The check that a card holds a given bank word for word: the slot whose
// record is the bank's "PRIO" values and whose blocks have the bank's sizes,
// every sample piece equal to the bank's sample data (the 16 words reserved
// after the last piece's data included: they hold the 32 bytes that follow
// the sample data in the file, as far as the file reaches), and every
// parameter page equal to the bank's parameter data relocated for where the
// pages and sample pieces landed (tools/check/expected_parameters.h).
//
// Where each sample piece landed comes from the table: pieces k and k + 16
// share a kind word, so a kind's blocks are cut into pieces at the
// 0x40000-word unit boundaries (no piece crosses one) and, when a kind holds
// several pieces, each piece is matched with the part of the kind's blocks
// that holds its data, tried at spread sample words; one changed word does
// not move a piece. Which of two whole parameter pages is page 0 is settled
// the same way: the layout under which fewer words differ.
//
// Thread rules: plain functions; the card and the file are read by the
// calling thread.
#ifndef KESTRUN_TOOLS_CHECK_BANK_ON_CARD_H_
#define KESTRUN_TOOLS_CHECK_BANK_ON_CARD_H_

#include "tools/check/bank_file.h"
#include "tools/check/card_view.h"
#include "tools/check/card_words.h"
#include "tools/check/findings.h"

namespace kestrun::check {

// At most this many differing words of one block are listed one by one; the
// rest are counted in one more finding.
constexpr int kListedDifferences = 8;

void CheckBankOnCard(const CardWords& card, const CardView& view,
                     const BankFile& bank, CheckReport& report);

}  // namespace kestrun::check

#endif  // KESTRUN_TOOLS_CHECK_BANK_ON_CARD_H_
