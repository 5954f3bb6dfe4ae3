// The commit journal: before the commit's first table write, the loader
// keeps the words it is about to overwrite, and the words it will write in
// their place, in a file of the card's own (docs/reliability.md, "The commit
// journal", gives the format); after the last write it removes the file. A
// process that ends between the two (SIGKILL, a crash, a power cut of the
// host) leaves the journal behind, and the next program that opens the card
// puts the card's tables back from it before anything else:
//
//   every word of every run holds its old or its new value, and the card
//   still names the control area the load found: the card is mid-commit;
//   the old words are written back, last run first, and the journal is
//   removed. When every run holds its new words and the card names the
//   control area the load left, the commit had finished: the journal is
//   removed and the card kept as it is.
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
// Thread rules: plain functions, records and one process-wide table of the
// journals bound to open cards (CardJournal), guarded by a mutex.
#ifndef KESTRUN_BANK_COMMIT_JOURNAL_H_
#define KESTRUN_BANK_COMMIT_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "card/driver.h"

namespace kestrun {

// One run of card words that the commit overwrites.
struct JournalRun {
  CardAddress address = 0;
  std::vector<std::uint16_t> oldWords;
  std::vector<std::uint16_t> newWords;  // as many as oldWords
};

struct CommitJournalRecord {
  std::string card;  // the card's name
  // MemMapAdd when the commit began, and once it has ended (another place
  // when the control area moves).
  CardAddress mapBefore = 0;
  CardAddress mapAfter = 0;
  std::vector<JournalRun> runs;  // in write order
};

// Limits that a journal must keep to be read at all.
constexpr std::size_t kJournalMaxRuns = 8;
constexpr std::uint32_t kJournalMaxRunWords = 0x10000;
constexpr std::size_t kJournalMaxBytes = 1u << 22;

// The bytes of the journal file.
std::vector<std::uint8_t> EncodeCommitJournal(const CommitJournalRecord& record);
// The record, or nothing when the bytes are not a whole journal (torn, cut
// short, grown, a bad checksum or a bad shape).
std::optional<CommitJournalRecord> DecodeCommitJournal(
    const std::vector<std::uint8_t>& bytes);

// The card as the recovery reads and writes it.
class JournalCard {
 public:
  virtual ~JournalCard() = default;
  // False when the words cannot be read or written.
  virtual bool Read(CardAddress address, std::uint32_t count,
                    std::uint16_t* words) = 0;
  virtual bool Write(CardAddress address, std::uint32_t count,
                     const std::uint16_t* words) = 0;
  // kNoCardAddress when it cannot be read.
  virtual CardAddress MemMapAdd() = 0;
};

// JournalCard over a driver connection (the loader's): reads and writes in
// driver calls of at most 0x8000 words that stay within a page.
class DriverJournalCard final : public JournalCard {
 public:
  explicit DriverJournalCard(CardConnection& card) : card_(card) {}
  bool Read(CardAddress address, std::uint32_t count,
            std::uint16_t* words) override;
  bool Write(CardAddress address, std::uint32_t count,
             const std::uint16_t* words) override;
  CardAddress MemMapAdd() override;

 private:
  CardConnection& card_;
};

enum class JournalVerdict {
  kMidCommit,  // the old words go back
  kFinished,   // the commit had written everything
  kStale,      // the card holds something else
  kUnread,     // the card could not be read to tell
};

// Compares the card with the record.
JournalVerdict JudgeCommitJournal(const CommitJournalRecord& record,
                                  JournalCard& card);

// Writes back, last run first, every run's old words where the card does
// not hold them already. False when a run could not be written back.
bool RollBackCommit(const CommitJournalRecord& record, JournalCard& card);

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
// says. Gives the notes to print, one line each; none when there was no
// journal.
std::vector<std::string> RecoverCommitJournal(const std::string& folder,
                                              const std::string& card,
                                              JournalCard& words);

// Where a commit on an open connection keeps its journal.
struct JournalTarget {
  std::string folder;
  std::string card;
};

// Made by the loader right after it opens a card: recovers the card's
// journal (its notes go to the connection's reporter, as notes) and binds
// the journal to the connection, so that the loads made on it keep one.
// The binding ends with the object. Only a card opened through the system's
// device access (SystemDevices()) has a journal; a card behind any other
// (a test's, in this process) has none, and is left alone.
class CardJournal {
 public:
  CardJournal(const std::string& cardName, CardConnection& card);
  ~CardJournal();
  CardJournal(const CardJournal&) = delete;
  CardJournal& operator=(const CardJournal&) = delete;

  // Whether a load on the card found a bank whose tables do not hold
  // together (NoteHalfWrittenBank): plain `kestrun-card unload` refuses such
  // a card, `--force` mends it.
  bool foundHalfWrittenBank() const;

 private:
  HANDLE handle_;
  bool bound_ = false;
};

// The journal bound to the connection, or nothing (a test's card, a tool).
std::optional<JournalTarget> BoundCommitJournal(const CardConnection& card);

// Notes on the connection's binding, when it has one, that the load found a
// MIDI mapping table but no slot record in use.
void NoteHalfWrittenBank(const CardConnection& card);

// The note of a journal that cannot be kept.
std::string UnjournaledCommitNote(const std::string& folder,
                                  const std::string& card,
                                  const std::string& reason);

}  // namespace kestrun

#endif  // KESTRUN_BANK_COMMIT_JOURNAL_H_
