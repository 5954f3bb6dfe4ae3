// The one way the card's control tables change: a table commit. A commit is
// the runs it writes (each: where, the words there before, the words it
// writes) and MemMapAdd before and after. The load's commit, `kestrun-card
// unload` (with --force or not), the unload of `kestrun-bank use --now` and
// the recovery of a commit journal all go through CommitTables and
// WriteBack, in this order:
//
//   1. the journal (bank/commit_journal.h) written and flushed, file and
//      folder, when the commit has a journal target;
//   2. the termination signals held (platform/termination_hold.h);
//   3. the runs written in order, then the commit's last step (a load's
//      notice of a moved control area);
//   4. on a failed write or last step, the runs already written put back,
//      last first (WriteBack);
//   5. the card's written words flushed (TableCard::Flush);
//   6. the journal removed, unless the card could not be put back: the
//      next program to open the card then tries again.
//
// A journal that cannot be written does not stop the commit: `notes` gets
// one line (UnjournaledCommitNote) before the first write.
//
// Thread rules: one thread, over one card held alone.
#ifndef KESTRUN_BANK_TABLE_COMMIT_H_
#define KESTRUN_BANK_TABLE_COMMIT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "card/driver.h"
#include "platform/error_report.h"

namespace kestrun {

// One run of card words that a commit overwrites.
struct TableRun {
  CardAddress address = 0;
  std::vector<std::uint16_t> oldWords;
  std::vector<std::uint16_t> newWords;  // as many as oldWords
};

// What a commit changes, and what its journal names it by.
enum class CommitKind : std::uint16_t { kLoad = 0, kUnload = 1 };

struct TableChange {
  CommitKind kind = CommitKind::kLoad;
  // MemMapAdd when the commit begins, and once it has ended (another place
  // when the control area moves).
  CardAddress mapBefore = 0;
  CardAddress mapAfter = 0;
  std::vector<TableRun> runs;  // in write order
};

// The card as a commit reads and writes it.
class TableCard {
 public:
  virtual ~TableCard() = default;
  // False when the words cannot be read or written (already reported by the
  // card, where it reports).
  virtual bool Read(CardAddress address, std::uint32_t count,
                    std::uint16_t* words) = 0;
  virtual bool Write(CardAddress address, std::uint32_t count,
                     const std::uint16_t* words) = 0;
  // kNoCardAddress when it cannot be read.
  virtual CardAddress MemMapAdd() = 0;
  // Makes the words written so far last where the card keeps them (an
  // emulated card's image); false when that fails. A real card holds them
  // when its write returns.
  virtual bool Flush() = 0;
};

// TableCard over a driver connection: ReadCardRun and WriteCardRun
// (card/card_memory.h), GetMemMapAddress, and the device layer's flush.
// Failures are reported through the connection's reporter.
class DriverTableCard final : public TableCard {
 public:
  explicit DriverTableCard(CardConnection card) : card_(card) {}
  bool Read(CardAddress address, std::uint32_t count,
            std::uint16_t* words) override;
  bool Write(CardAddress address, std::uint32_t count,
             const std::uint16_t* words) override;
  CardAddress MemMapAdd() override;
  bool Flush() override;

 private:
  CardConnection card_;
};

// Where a commit keeps its journal: the journal folder and the card's name.
struct JournalTarget {
  std::string folder;
  std::string card;
};

// How a commit writes its runs, and its last step. The defaults write each
// run with TableCard::Write and have no last step.
class CommitSteps {
 public:
  virtual ~CommitSteps() = default;
  // Writes run `index` of the change. False after reporting.
  virtual bool WriteRun(std::size_t index, const TableRun& run,
                        TableCard& card);
  // After the last run (a load's notice of a move). False after reporting.
  virtual bool Finish() { return true; }
};

// What a commit did.
struct CommitResult {
  enum class Status {
    kWritten,      // every run written, and the last step done
    kWrittenBack,  // a write or the last step failed; the card is as before
    kLeftChanged,  // ... and a run could not be put back (`notRestored`);
                   // the journal, when there is one, is kept
  };
  Status status = Status::kWritten;
  // The first run, last first, that could not be put back.
  CardAddress notRestored = kNoCardAddress;
  bool journalKept = false;  // a journal was on disk during the writes
  bool flushed = true;       // the card's words were flushed
};

// Runs the commit as the header says; `notes` takes the note of a journal
// that cannot be kept. `journal` may be null: no journal.
CommitResult CommitTables(const TableChange& change, TableCard& card,
                          const JournalTarget* journal, CommitSteps& steps,
                          ErrorReporter& notes);

// Writes back, last first, the old words of the first `count` runs where
// the card does not hold them already (or cannot be read to tell). Gives
// how many runs it wrote, and in `*notRestored` (when not null) the first
// run that could not be written, else kNoCardAddress.
std::size_t WriteBack(const std::vector<TableRun>& runs, std::size_t count,
                      TableCard& card, CardAddress* notRestored);

}  // namespace kestrun

#endif  // KESTRUN_BANK_TABLE_COMMIT_H_
