// The commit journal: before a table commit's first write
// (bank/table_commit.h), the words it is about to overwrite, and the words
// it will write in their place, in a file of the card's own
// (bank/commit_journal_format.h); after the last write the file is removed.
// A process that ends between the two (SIGKILL, a crash, a power cut of the
// host) leaves the journal behind, and the next program that opens the card
// puts the card's tables back from it before anything else:
//
//   every word of every run holds its old or its new value, and the card
//   still names the control area the commit found: the card is mid-commit;
//   the old words are written back, last run first, and the journal is
//   removed (the note says whether any word had been written). When every
//   run holds its new words and the card names the control area the commit
//   left, it had finished: the journal is removed and the card kept as it is.
//   a journal naming a run that no commit writes (RecoveryRefusal) is left
//   as it is, with a note: no word of it reaches the card.
//   any other content: the journal is stale (the card was powered off or
//   loaded since) and is removed.
//   a journal that fails its checksum (torn: its own write never finished,
//   so no table write followed it) is removed.
//
// A journal is trusted when no one but those who may write the card image
// can have written it (platform/checked_folder.h): owned by root, the
// image's owner or, when the image is group-writable, a member of its group;
// writable by no one else; in a folder no one else may change (or sticky).
// On Windows: owned by this user, Administrators or SYSTEM, in a folder
// whose access list lets no one else add or change files. Any other journal
// is left alone and named in a note: no word from it reaches the card.
//
// Where the journals are (CommitJournalFolder): on Linux the devices
// folder's ".journal" folder; on Windows %ProgramData%\Kestrun\journal, or
// the ".journal" folder of $KESTRUN_DEVICES when the emulated cards are used.
// Each card's journal is the file named as the card, as the system keeps
// the name (CanonicalFileName); a journal is its card's whichever name of
// the same file each program was given (SameFileName: on Windows "k0",
// "K0." and "K0" are one).
//
// Notes are one line each, without the program's prefix ("kestrun: note: "
// or "kestrun-card: note: ", which the caller adds).
//
// Thread rules: plain functions over records.
#ifndef KESTRUN_BANK_COMMIT_JOURNAL_H_
#define KESTRUN_BANK_COMMIT_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/table_commit.h"
#include "card/driver.h"

namespace kestrun {

// What the journal holds: the commit's change and the card's name.
struct CommitJournalRecord : TableChange {
  std::string card;
};

// Limits that a journal must keep to be read at all.
constexpr std::size_t kJournalMaxRuns = 8;
constexpr std::uint32_t kJournalMaxRunWords = 0x10000;
constexpr std::size_t kJournalMaxBytes = 1u << 22;

// The bytes of the journal file (bank/commit_journal_format.h).
std::vector<std::uint8_t> EncodeCommitJournal(const CommitJournalRecord& record);
// The record, or nothing when the bytes are not a whole journal (torn, cut
// short, grown, a bad checksum or a bad shape).
std::optional<CommitJournalRecord> DecodeCommitJournal(
    const std::vector<std::uint8_t>& bytes);

enum class JournalVerdict {
  kMidCommit,  // the old words go back
  kFinished,   // the commit had written everything
  kStale,      // the card holds something else
  kUnread,     // the card could not be read to tell
};

// Compares the card with the record.
JournalVerdict JudgeCommitJournal(const CommitJournalRecord& record,
                                  TableCard& card);

// Why recovery may not write the record's runs, or "": a commit writes only
// the MIDI mapping table (after the control area), the memory mapping table
// and the bank slots of the control area at the record's MemMapAdd before
// or after, inside card memory and outside the card's ROM blocks (as the
// card's own table at its MemMapAdd names them).
std::string RecoveryRefusal(const CommitJournalRecord& record, TableCard& card);

// The journal folder for the cards of `devicesFolder` (empty: the
// program's own, from $KESTRUN_DEVICES or the system's default).
std::string CommitJournalFolder(const std::string& devicesFolder);
std::string CommitJournalPath(const std::string& folder,
                              const std::string& card);

// What reading a card's journal found.
struct JournalFile {
  enum class State { kNone, kRead, kUntrusted, kUnreadable };
  State state = State::kNone;
  std::vector<std::uint8_t> bytes;  // kRead
  std::string reason;               // kUntrusted, kUnreadable: why
};

// Reads the card's journal from `folder` when there is one, and tells
// whether it may be trusted.
JournalFile ReadCommitJournal(const std::string& folder,
                              const std::string& card);
// Whether a journal of `card` exists in `folder` (trusted or not).
bool CommitJournalExists(const std::string& folder, const std::string& card);
// Writes the journal and flushes it (and its folder entry) to disk, making
// the folder when it is missing. False with `*reason` when the folder or the
// file cannot be written, or the folder is not one a journal may be
// trusted in.
bool WriteCommitJournal(const std::string& folder, const std::string& card,
                        const std::vector<std::uint8_t>& bytes,
                        std::string* reason);
// Removes the journal; false when it stays.
bool RemoveCommitJournal(const std::string& folder, const std::string& card);

// The whole recovery, for a program that has just opened the card (holding
// it alone): looks for the card's journal and acts on it as the header
// says, writing back through WriteBack under a termination hold, then
// flushing the card before the journal is removed. Gives the notes to
// print, one line each; none when there was no journal.
std::vector<std::string> RecoverCommitJournal(const std::string& folder,
                                              const std::string& card,
                                              TableCard& words);

// The note of a journal that cannot be kept.
std::string UnjournaledCommitNote(const std::string& folder,
                                  const std::string& card,
                                  const std::string& reason);

}  // namespace kestrun

#endif  // KESTRUN_BANK_COMMIT_JOURNAL_H_
