#include "bank/table_commit.h"

#include "bank/commit_journal.h"
#include "card/card_memory.h"
#include "platform/termination_hold.h"

namespace kestrun {

bool DriverTableCard::Read(CardAddress address, std::uint32_t count,
                           std::uint16_t* words) {
  return ReadCardRun(card_, address, count, words);
}

bool DriverTableCard::Write(CardAddress address, std::uint32_t count,
                            const std::uint16_t* words) {
  return WriteCardRun(card_, address, count, words);
}

CardAddress DriverTableCard::MemMapAdd() { return GetMemMapAddress(card_); }

bool DriverTableCard::Flush() {
  return card_.devices->FlushFileBuffers(card_.handle);
}

bool CommitSteps::WriteRun(std::size_t /*index*/, const TableRun& run,
                           TableCard& card) {
  return card.Write(run.address, static_cast<std::uint32_t>(run.oldWords.size()),
                    run.newWords.data());
}

std::size_t WriteBack(const std::vector<TableRun>& runs, std::size_t count,
                      TableCard& card, CardAddress* notRestored) {
  if (notRestored != nullptr) *notRestored = kNoCardAddress;
  std::size_t written = 0;
  for (std::size_t r = count; r-- > 0;) {
    const TableRun& run = runs[r];
    const auto words = static_cast<std::uint32_t>(run.oldWords.size());
    std::vector<std::uint16_t> now(words);
    if (card.Read(run.address, words, now.data()) && now == run.oldWords) {
      continue;  // never written, or a failed write left them alone
    }
    ++written;
    if (!card.Write(run.address, words, run.oldWords.data()) &&
        notRestored != nullptr && *notRestored == kNoCardAddress) {
      *notRestored = run.address;
    }
  }
  return written;
}

CommitResult CommitTables(const TableChange& change, TableCard& card,
                          const JournalTarget* journal, CommitSteps& steps,
                          ErrorReporter& notes) {
  CommitResult result;
  if (journal != nullptr) {
    CommitJournalRecord record;
    static_cast<TableChange&>(record) = change;
    record.card = journal->card;
    std::string reason;
    result.journalKept = WriteCommitJournal(
        journal->folder, journal->card, EncodeCommitJournal(record), &reason);
    if (!result.journalKept) {
      notes.ReportNote(
          UnjournaledCommitNote(journal->folder, journal->card, reason));
    }
  }
  // Stopping between two writes would leave a card whose tables disagree.
  TerminationHold hold;
  std::size_t written = 0;
  bool done = true;
  for (; written < change.runs.size() && done; ++written) {
    done = steps.WriteRun(written, change.runs[written], card);
  }
  done = done && steps.Finish();
  if (!done) {
    // The run that failed may have been written in part.
    WriteBack(change.runs, written, card, &result.notRestored);
    result.status = result.notRestored == kNoCardAddress
                        ? CommitResult::Status::kWrittenBack
                        : CommitResult::Status::kLeftChanged;
  }
  // The words first, then the journal's removal: a power cut between the
  // two finds the journal and a card that it can judge.
  result.flushed = card.Flush();
  if (result.journalKept && result.flushed &&
      result.status != CommitResult::Status::kLeftChanged) {
    RemoveCommitJournal(journal->folder, journal->card);
  }
  return result;
}

}  // namespace kestrun
