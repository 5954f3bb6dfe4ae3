// Whether the bank file stays the file the load began with. The load takes
// the file's state once at its start (its size, its last write, its change
// time, its names);
// every piece read is compared with that size, and the state is taken again
// before the commit. A file cut short, grown, written to, removed or
// replaced under its name while the load reads it is a failure before any
// table is written, so that the card never registers a bank that is neither
// the old file nor the new one.
//
// Messages (PATH, in quotes, where the system tells the file's name):
//   "Error in reading the bank file PATH at offset 0x%llx: %zu bytes
//    expected, %zu read; the file has been cut short since the load began
//    (it was %llu bytes)" (a piece read short of what the file held at the
//    start)
//   "The bank file PATH changed during the load: ...; nothing was registered
//    on the card" (what changed), before the commit
//   kestrun: note: "the bank file PATH changed during the load: ..." after a
//     failure of the preparation or the upload in its own words, when the
//     file changed meanwhile (a short read there gives the stage's message)
//
// Thread rules: the load's worker thread, as the context.
#ifndef KESTRUN_BANK_BANK_FILE_WATCH_H_
#define KESTRUN_BANK_BANK_FILE_WATCH_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "bank/bank_load_context.h"

namespace kestrun {

// Takes the file's state as the load begins (context.fileAtStart).
void WatchBankFile(BankLoadContext& context);

// Whether a read of `wanted` bytes at `offset` that gave `got` bytes agrees
// with the file as it was at the start; reports the failure otherwise. A
// read the file could not fill at the start either is no change: the
// stages handle a short file in their own words.
bool BankReadAsAtStart(BankLoadContext& context, std::uint64_t offset,
                       std::size_t wanted, std::size_t got);

// What changed in the file since the start, or "" when nothing did (or its
// state cannot be told).
std::string BankFileChange(const BankLoadContext& context);

// Before the commit: false, after the message, when the file changed.
bool BankFileUnchanged(BankLoadContext& context);

// After a stage's failure: a note when the file changed meanwhile.
void NoteBankFileChange(BankLoadContext& context);

}  // namespace kestrun

#endif  // KESTRUN_BANK_BANK_FILE_WATCH_H_
