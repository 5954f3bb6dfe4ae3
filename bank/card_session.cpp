/*
 * Opens a card's device and wraps the handle in a session that owns it until it is closed or
 * destroyed. Open first gets the handle, then builds the session, then replays the commit journal
 * over that session's connection, so the caller receives a card whose recovery has already run. A
 * failed open returns the device's error code and no session.
 */
#include "bank/card_session.h"

#include "bank/commit_journal.h"
#include "platform/format_text.h"

namespace kestrun {

CardSession::~CardSession() { Close(); }

bool CardSession::Close() {
  if (closed_) return true;
  // Set before the close, so the handle is passed to CloseHandle once at most: after a failed
  // close, a later call or the destructor returns true without trying again.
  closed_ = true;
  return card_.devices->CloseHandle(card_.handle);
}

CardOpening CardOpening::Open(DeviceAccess& devices, const std::string& name,
                              ErrorReporter& errors, CardJournalUse use) {
  CardOpening opening;
  const std::string path = CardDevicePath(name);
  const HANDLE handle =
      devices.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    // Read at once, before another device call can replace the code.
    opening.error = devices.GetLastError();
    return opening;
  }
  std::optional<JournalTarget> journal;
  // Compares the object's address, so a different DeviceAccess gets no journal even for the same
  // card name.
  if (use == CardJournalUse::kRecoverAndKeep && &devices == &SystemDevices()) {
    journal = JournalTarget{CommitJournalFolder(""), name};
  }
  // The constructor is private to CardOpening, which std::make_unique could not reach.
  opening.card.reset(
      new CardSession(CardConnection{&devices, handle, &errors}, journal));
  if (journal) {
    // A commit that ended during its table writes is undone first.
    DriverTableCard words(opening.card->connection());
    for (const std::string& note :
         RecoverCommitJournal(journal->folder, journal->card, words)) {
      errors.ReportNote(note);
    }
  }
  return opening;
}

std::string CardDevicePath(const std::string& name) {
  return "\\\\.\\" + name;
}

std::string DeviceOpenCause(const std::string& path, DWORD error) {
  static constexpr struct {
    DWORD error;
    const char* cause;
  } kCauses[] = {
      {ERROR_FILE_NOT_FOUND, "no such card"},
      {ERROR_BAD_FORMAT, "not a card image"},
      {ERROR_SHARING_VIOLATION, "the card is in use by another program"},
      {ERROR_ACCESS_DENIED, "permission denied"},
      {ERROR_INVALID_NAME, "not a valid device name"},
  };
  for (const auto& known : kCauses) {
    if (known.error == error) {
      return FormatText("%s: %s (error %lu)", path.c_str(), known.cause,
                        static_cast<unsigned long>(error));
    }
  }
  return path + ": " + DescribeWin32Error(error);
}

}  // namespace kestrun
