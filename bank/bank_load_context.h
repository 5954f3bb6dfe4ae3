// The bank load procedure in its three stages, all working on one
// BankLoadContext: preparation (read "IMAP", copy the card's control tables,
// place the MIDI mapping table, choose a bank slot, plan the blocks, allocate
// the transfer buffer, read "RLOC"), upload (every block to card memory in
// pieces of at most 4096 words, parameter pieces relocated on the way) and
// commit (read "PRIO", rebuild the MIDI mapping table, free a moved control
// area's old place, write the three tables back and announce a move).
//
// Only the commit stage changes the card's control tables. A failure before
// it leaves them as they were: the data already uploaded lies in space that
// the card's own table still counts as free.
//
// The commit keeps the card words it is about to overwrite; when one of its
// writes or its notice fails, it writes them back, so that a failed load
// leaves the card as it was (messages below).
//
// Every failure is reported once through the context's ErrorReporter and
// returned as false. A MIDI mapping table already right after the control
// area is no failure to report: a bank is on the card already, and the load
// ends without a message and without changing the card
// (bankAlreadyLoaded). A "RLOC" chunk that cannot be used is read by the
// preparation but reported by the upload, at the first parameter piece,
// after the sample blocks have gone to the card.
//
// Messages of the commit's own, besides those of the stages:
//   "Error in reading card memory at address %lx before writing the tables"
//     (the old words under a table could not be read; nothing was written)
//   "Unable to restore the card's tables after a failed write: card memory
//    at address %lx could not be written back" (one line, after the
//    failure's own message, naming the first run of words left changed)
//
// Thread rules: a context lives for one call of DownloadUserBank on the
// loader's worker thread and is shared with no other thread; only the upload
// touches the progress control, with calls that return when the bar's own
// thread has taken them.
#ifndef KESTRUN_BANK_BANK_LOAD_CONTEXT_H_
#define KESTRUN_BANK_BANK_LOAD_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "bank/bank_block.h"
#include "bank/card_tables.h"
#include "bank/table_commit.h"
#include "bank/relocation.h"
#include "bank/transfer_buffer.h"
#include "card/driver.h"
#include "platform/error_report.h"
#include "platform/progress.h"
#include "platform/stream_file.h"

namespace kestrun {

// The working state of one load, in the order in which the stages fill it.
struct BankLoadContext {
  BankLoadContext(std::FILE* bankFile, ProgressControl* progressControl,
                  CardConnection& connection, ErrorReporter& reporter)
      : file(bankFile),
        progress(progressControl),
        card(&connection),
        errors(&reporter) {}
  BankLoadContext(const BankLoadContext&) = delete;
  BankLoadContext& operator=(const BankLoadContext&) = delete;

  // Not owned.
  std::FILE* file;
  // The file as the load found it (bank/bank_file_watch.h); fileWatched
  // false when its state could not be had.
  StreamFileState fileAtStart;
  bool fileWatched = false;
  bool fileChangeReported = false;  // a message has said the file changed
  ProgressControl* progress;  // may be null: no progress is shown
  CardConnection* card;
  ErrorReporter* errors;

  // The "IMAP" body, kept until the MIDI mapping table is rebuilt, and its
  // offset in the file.
  std::vector<std::uint16_t> imapWords;
  std::uint32_t imapBodyOffset = 0;
  std::int32_t programCount = 0;
  std::int32_t secondCount = 0;
  // Host copies of the card's tables, edited by every stage.
  MemoryMappingTable table;
  SoundBankDefinition banks;
  CardAddress mapAddress = kNoCardAddress;  // MemMapAdd as the driver says
  std::int32_t controlIndex = -1;           // entry of the control area
  std::int32_t midiWords = 0;  // 404 + 2 * programCount + 3 * secondCount
  // The control area's new place, or kNoCardAddress when it stays.
  CardAddress newControlArea = kNoCardAddress;
  int slot = -1;
  SamplePieceAddresses samplePieceAddresses{};
  ParameterPageAddresses parameterPageAddresses{};
  // The planned blocks in upload order.
  std::vector<BankBlock> blocks;
  TransferBuffer transfer;
  // How the transfer buffer is obtained.
  TransferAllocator allocateTransfer = &AllocateTransferBuffer;
  // The "RLOC" entries, or the fault that the first parameter piece reports.
  RelocationTable relocations;

  // Filled by the upload.
  // How many blocks, from the front of `blocks`, have been uploaded in full.
  std::size_t blocksSent = 0;
  // The relocation group open so far; a group may span blocks.
  RelocationGroup relocationGroup;

  // Set by PlaceMidiMapping: a MIDI mapping table already follows the
  // control area, so a bank is on the card and nothing is loaded.
  bool bankAlreadyLoaded = false;
  // Where the commit keeps its journal (bank/commit_journal.h), or null: no
  // journal is kept. Set by the caller.
  const JournalTarget* journal = nullptr;
  // What the commit did (bank/table_commit.h), once it has run its writes.
  CommitResult commit;
};

// Preparation. Fills every field up to `relocations`; writes nothing to the
// card (its only card traffic is two address queries, one in ReadCardTables
// and one for the control area's entry, and the two table reads).
// Besides the planning's own checks, it refuses before anything is written:
// an "IMAP" chunk larger than kMaxImapBodyBytes (before its body is read),
// and the faults of bank/load_checks.h.
bool PrepareBankLoad(BankLoadContext& context);

// Reads the MemoryMappingTable (192 words at MemMapAdd) and the
// SoundBankDefinition (40 words after it). False after reporting "Error in
// API GetMemMapAddress", "Can't UpLoad Memory Block Definition" or "Can't
// UpLoad Sound Bank Definition".
bool ReadCardTables(CardConnection& card, ErrorReporter& errors,
                    MemoryMappingTable& table, SoundBankDefinition& banks);

// The control area's entry: the first entry whose address is `mapAddress`
// (its type is not looked at), among the entries in use, those before the end
// marker; entries after the end marker hold no block. -1 when there is none.
int FindControlEntry(const MemoryMappingTable& table, CardAddress mapAddress);

// Decides where the new MIDI mapping table goes, from context.table,
// context.controlIndex and context.midiWords: in place, right after the
// control area, when the free block there has room for it and its reserve
// (newControlArea = kNoCardAddress), else with the whole control area moved
// to a new place (newControlArea = that place). A MIDI mapping table already
// right after the control area is a failure without a message that sets
// context.bankAlreadyLoaded.
bool PlaceMidiMapping(BankLoadContext& context);

// Upload. Sends every block of context.blocks in order, moving the progress
// bar to k before block k and counting the blocks sent in full in
// context.blocksSent.
// A failed write is reported as "Error in loading bloc in card at address
// %lx" and followed by a note naming the driver call and its error code ("the
// driver call WriteCardMemory of N words at ADDRESS failed: error 31
// (...)"), or why no call was made.
bool SendBankBlocks(BankLoadContext& context);

// Sends one block: a parameter block (kind's low byte 0x10) relocated piece
// by piece with context.relocations, carrying context.relocationGroup on,
// any other block as it is. The block's cardAddress and fileOffset
// advance as pieces go.
bool SendBankBlock(BankLoadContext& context, BankBlock& block);

// Commit. Reads "PRIO", rebuilds the MIDI mapping table, reads the card
// words under the three tables, and writes the MIDI mapping table, the
// MemoryMappingTable and the SoundBankDefinition as one table commit
// (bank/table_commit.h: with context.journal, a journal is kept; one that
// cannot be written gives the note of UnjournaledCommitNote and the load
// goes on without one), then announces a move. A failed write or notice
// has the words written back before its messages are shown; the result is
// in context.commit.
bool CommitBankLoad(BankLoadContext& context);

// Makes the old place of a moved control area free in `table`: the first
// ControlArea entry whose address is not `newControlArea`, together with the
// MidiMapping, MidiReserve and Free blocks that follow it in that order and a
// Free block before it, becomes one free block. Nothing changes when there is
// no such entry.
void ReleaseOldControlArea(MemoryMappingTable& table,
                           CardAddress newControlArea);

}  // namespace kestrun

#endif  // KESTRUN_BANK_BANK_LOAD_CONTEXT_H_
