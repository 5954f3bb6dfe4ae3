// The commit journal's files, through the file layer's checked folder: the
// folder opened once and checked, each step by that open folder, the trust
// following the card image's writers (platform/checked_folder.h).
#include "bank/commit_journal.h"
#include "emulator/card_folder.h"
#include "platform/checked_folder.h"
#include "platform/file.h"

namespace kestrun {
namespace {

// The card image beside the journal folder: the devices folder's file of
// the card's name, whose writers the journal's trust follows. (Windows'
// folder for the system's own cards has none beside it; its trust is the
// access lists'.)
std::string CardImageBeside(const std::string& folder,
                            const std::string& card) {
  std::string devices = folder;
  while (devices.size() > 1 && IsPathSeparator(devices.back()))
    devices.pop_back();
  std::size_t end = devices.size();
  while (end > 0 && !IsPathSeparator(devices[end - 1])) --end;
  devices = end == 0 ? "." : devices.substr(0, end == 1 ? 1 : end - 1);
  return CardImagePath(devices, card);
}

std::unique_ptr<CheckedFolder> OpenJournalFolder(const std::string& folder,
                                                 const std::string& card) {
  return OpenCheckedFolder(folder, CardImageBeside(folder, card));
}

}  // namespace

JournalFile ReadCommitJournal(const std::string& folder,
                              const std::string& card) {
  CheckedFile read = OpenJournalFolder(folder, card)
                         ->Read(CanonicalFileName(card), kJournalMaxBytes);
  JournalFile file;
  switch (read.state) {
    case CheckedFile::State::kNone:
      file.state = JournalFile::State::kNone;
      break;
    case CheckedFile::State::kRead:
      file.state = JournalFile::State::kRead;
      break;
    case CheckedFile::State::kUntrusted:
      file.state = JournalFile::State::kUntrusted;
      break;
    case CheckedFile::State::kUnreadable:
      file.state = JournalFile::State::kUnreadable;
      break;
  }
  file.bytes = std::move(read.bytes);
  file.reason = std::move(read.reason);
  return file;
}

bool CommitJournalExists(const std::string& folder, const std::string& card) {
  return OpenJournalFolder(folder, card)->Exists(CanonicalFileName(card));
}

bool WriteCommitJournal(const std::string& folder, const std::string& card,
                        const std::vector<std::uint8_t>& bytes,
                        std::string* reason) {
  return OpenJournalFolder(folder, card)
      ->Write(CanonicalFileName(card), bytes, reason);
}

bool RemoveCommitJournal(const std::string& folder, const std::string& card) {
  return OpenJournalFolder(folder, card)->Remove(CanonicalFileName(card));
}

}  // namespace kestrun
