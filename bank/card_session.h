// A card opened as kestrun, kestrun-card and kestrun-bank open it: the
// device "\\.\NAME" through the device access layer, for reading and
// writing (GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING),
// then, when the card is the system's (SystemDevices()), its commit journal
// recovered (bank/commit_journal.h) before anything else touches it, with
// its notes through the reporter. The session holds the journal target for
// the commits made on the card and closes the device when it ends.
//
// A card behind another device access (a test's, in this process) is not
// the system's card of that name: it has no journal, and its journal, if
// any, is left alone.
//
// Thread rules: one thread, as the connection.
#ifndef KESTRUN_BANK_CARD_SESSION_H_
#define KESTRUN_BANK_CARD_SESSION_H_

#include <memory>
#include <optional>
#include <string>

#include "bank/table_commit.h"
#include "card/driver.h"
#include "platform/device.h"
#include "platform/error_report.h"

namespace kestrun {

class CardSession {
 public:
  ~CardSession();
  CardSession(const CardSession&) = delete;
  CardSession& operator=(const CardSession&) = delete;

  // The open card, reporting through the reporter it was opened with.
  CardConnection& connection() { return card_; }
  // Where commits on the card keep their journal; null when they keep none.
  const JournalTarget* journal() const {
    return journal_ ? &*journal_ : nullptr;
  }
  // Closes the device now; false with the device's last error when the
  // close fails. The session closes it itself otherwise.
  bool Close();

 private:
  friend struct CardOpening;
  CardSession(CardConnection card, std::optional<JournalTarget> journal)
      : card_(card), journal_(std::move(journal)) {}

  CardConnection card_;
  std::optional<JournalTarget> journal_;
  bool closed_ = false;
};

// Whether the session recovers and keeps the card's journal (a card of the
// system's devices), or leaves journals alone (a dry run on a copy).
enum class CardJournalUse { kRecoverAndKeep, kNone };

// What opening a card gave: the session, or the device's error code.
struct CardOpening {
  // Opens card `name` (without "\\.\"); with kRecoverAndKeep recovers its
  // journal as the header says, its notes to `errors`.
  static CardOpening Open(DeviceAccess& devices, const std::string& name,
                          ErrorReporter& errors,
                          CardJournalUse use = CardJournalUse::kRecoverAndKeep);

  std::unique_ptr<CardSession> card;  // null when the open failed
  DWORD error = ERROR_SUCCESS;        // then: the device's error code
};

// "\\.\NAME": the device path of card `name`.
std::string CardDevicePath(const std::string& name);

// Why the device `path` did not open, as a note says it:
//   "\\.\NAME: no such card (error 2)"
// for the causes known (no such card, not a card image, the card in use by
// another program, permission denied, not a valid device name), else
//   "\\.\NAME: " and DescribeWin32Error(error).
std::string DeviceOpenCause(const std::string& path, DWORD error);

}  // namespace kestrun

#endif  // KESTRUN_BANK_CARD_SESSION_H_
