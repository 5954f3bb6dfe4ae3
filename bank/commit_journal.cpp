#include "bank/commit_journal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "card/card_memory.h"
#include "platform/device.h"
#include "platform/file.h"
#include "platform/termination_hold.h"

namespace kestrun {
namespace {

constexpr char kMagic[8] = {'K', 'E', 'S', 'T', 'J', 'R', 'N', 'L'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 28;

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, static_cast<std::uint16_t>(value));
  Put16(out, static_cast<std::uint16_t>(value >> 16));
}
std::uint16_t Get16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
std::uint32_t Get32(const std::uint8_t* at) {
  return Get16(at) | static_cast<std::uint32_t>(Get16(at + 2)) << 16;
}

std::uint16_t PageOf(CardAddress address) {
  return static_cast<std::uint16_t>(address >> 16);
}
std::uint16_t OffsetOf(CardAddress address) {
  return static_cast<std::uint16_t>(address & 0xFFFF);
}

// The driver moves at most this many words in one call.
constexpr std::uint32_t kCallWords = 0x8000;

// The run's words in calls that stay within a page and a call's size.
template <typename Call>
bool InPieces(CardAddress address, std::uint32_t count, Call call) {
  std::uint32_t done = 0;
  while (done < count) {
    const CardAddress at = address + done;
    const std::uint32_t inPage = 0x10000 - OffsetOf(at);
    const std::uint32_t n = std::min({count - done, inPage, kCallWords});
    if (!call(at, done, n)) return false;
    done += n;
  }
  return true;
}

struct Binding {
  JournalTarget target;
  bool halfWrittenBank = false;
};

struct Bindings {
  std::mutex mutex;
  std::map<HANDLE, Binding> byHandle;
};
Bindings& TheBindings() {
  static Bindings bindings;
  return bindings;
}

}  // namespace

std::vector<std::uint8_t> EncodeCommitJournal(
    const CommitJournalRecord& record) {
  std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
  Put32(out, kVersion);
  Put32(out, 0);  // the file's length, filled in below
  Put32(out, record.mapBefore);
  Put32(out, record.mapAfter);
  Put16(out, static_cast<std::uint16_t>(record.card.size()));
  Put16(out, static_cast<std::uint16_t>(record.runs.size()));
  out.insert(out.end(), record.card.begin(), record.card.end());
  for (const JournalRun& run : record.runs) {
    Put32(out, run.address);
    Put32(out, static_cast<std::uint32_t>(run.oldWords.size()));
    for (std::uint16_t word : run.oldWords) Put16(out, word);
    for (std::uint16_t word : run.newWords) Put16(out, word);
  }
  const auto length = static_cast<std::uint32_t>(out.size() + 4);
  for (int i = 0; i < 4; ++i) {
    out[12 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  Put32(out, Crc32(out.data(), out.size()));
  return out;
}

std::optional<CommitJournalRecord> DecodeCommitJournal(
    const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < kHeaderBytes + 4 || bytes.size() > kJournalMaxBytes ||
      std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return std::nullopt;
  }
  const std::uint8_t* b = bytes.data();
  const std::size_t body = bytes.size() - 4;
  if (Get32(b + 8) != kVersion || Get32(b + 12) != bytes.size() ||
      Get32(b + body) != Crc32(b, body)) {
    return std::nullopt;
  }
  CommitJournalRecord record;
  record.mapBefore = Get32(b + 16);
  record.mapAfter = Get32(b + 20);
  const std::size_t nameBytes = Get16(b + 24);
  const std::size_t runs = Get16(b + 26);
  if (runs == 0 || runs > kJournalMaxRuns) return std::nullopt;
  std::size_t at = kHeaderBytes;
  if (nameBytes > body - at) return std::nullopt;
  record.card.assign(reinterpret_cast<const char*>(b + at), nameBytes);
  at += nameBytes;
  for (std::size_t r = 0; r < runs; ++r) {
    if (body - at < 8) return std::nullopt;
    JournalRun run;
    run.address = Get32(b + at);
    const std::uint32_t count = Get32(b + at + 4);
    at += 8;
    if (count == 0 || count > kJournalMaxRunWords ||
        run.address > kNoCardAddress - count ||
        (body - at) / 4 < count) {
      return std::nullopt;
    }
    run.oldWords.resize(count);
    run.newWords.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      run.oldWords[i] = Get16(b + at + 2 * i);
      run.newWords[i] = Get16(b + at + 2 * (count + i));
    }
    at += 4 * std::size_t{count};
    record.runs.push_back(std::move(run));
  }
  if (at != body) return std::nullopt;
  return record;
}

bool DriverJournalCard::Read(CardAddress address, std::uint32_t count,
                             std::uint16_t* words) {
  return InPieces(address, count,
                  [&](CardAddress at, std::uint32_t done, std::uint32_t n) {
                    return ReadCardWords(card_, words + done, PageOf(at),
                                         OffsetOf(at), n) == kTransferDone;
                  });
}

bool DriverJournalCard::Write(CardAddress address, std::uint32_t count,
                              const std::uint16_t* words) {
  return InPieces(address, count,
                  [&](CardAddress at, std::uint32_t done, std::uint32_t n) {
                    return WriteCardWords(card_, words + done, PageOf(at),
                                          OffsetOf(at), n) == kTransferDone;
                  });
}

CardAddress DriverJournalCard::MemMapAdd() { return GetMemMapAddress(card_); }

JournalVerdict JudgeCommitJournal(const CommitJournalRecord& record,
                                  JournalCard& card) {
  const CardAddress map = card.MemMapAdd();
  if (map == kNoCardAddress) return JournalVerdict::kUnread;
  if (map != record.mapBefore && map != record.mapAfter) {
    return JournalVerdict::kStale;
  }
  bool allNew = true;
  for (const JournalRun& run : record.runs) {
    const auto count = static_cast<std::uint32_t>(run.oldWords.size());
    std::vector<std::uint16_t> now(count);
    if (!card.Read(run.address, count, now.data())) {
      return JournalVerdict::kUnread;
    }
    // Word by word: a write cut short in its middle leaves a run part new.
    for (std::uint32_t i = 0; i < count; ++i) {
      if (now[i] != run.oldWords[i] && now[i] != run.newWords[i]) {
        return JournalVerdict::kStale;
      }
    }
    allNew = allNew && now == run.newWords;
  }
  // Once the card names the new place, the notice of the move (the last
  // step) went through: the card's synthesizer reads the new tables.
  const bool moved = record.mapAfter != record.mapBefore;
  if (moved && map == record.mapAfter) {
    return allNew ? JournalVerdict::kFinished : JournalVerdict::kStale;
  }
  if (allNew && !moved) return JournalVerdict::kFinished;
  return JournalVerdict::kMidCommit;
}

bool RollBackCommit(const CommitJournalRecord& record, JournalCard& card) {
  bool restored = true;
  for (auto run = record.runs.rbegin(); run != record.runs.rend(); ++run) {
    const auto count = static_cast<std::uint32_t>(run->oldWords.size());
    std::vector<std::uint16_t> now(count);
    if (card.Read(run->address, count, now.data()) && now == run->oldWords) {
      continue;
    }
    if (!card.Write(run->address, count, run->oldWords.data())) {
      restored = false;
    }
  }
  return restored;
}

std::string CommitJournalPath(const std::string& folder,
                              const std::string& card) {
  const std::string name = CanonicalFileName(card);
  if (!folder.empty() && IsPathSeparator(folder.back())) return folder + name;
  return folder + PathSeparator() + name;
}

std::vector<std::string> RecoverCommitJournal(const std::string& folder,
                                              const std::string& card,
                                              JournalCard& words) {
  const std::string path = CommitJournalPath(folder, card);
  JournalFile file = ReadCommitJournal(folder, card);
  switch (file.state) {
    case JournalFile::State::kNone:
      return {};
    case JournalFile::State::kUntrusted:
      return {"the commit journal " + path + " is ignored: " + file.reason +
              "; a journal must belong to this user or the administrator, "
              "in a folder no other user can write into"};
    case JournalFile::State::kUnreadable:
      return {"the commit journal " + path + " cannot be read (" +
              file.reason + "); it is left as it is"};
    case JournalFile::State::kRead:
      break;
  }
  const auto removed = [&](std::string note) {
    if (!RemoveCommitJournal(folder, card)) {
      note += "; the journal could not be removed";
    }
    return std::vector<std::string>{note};
  };
  const std::optional<CommitJournalRecord> record =
      DecodeCommitJournal(file.bytes);
  if (!record) {
    return removed("the commit journal " + path +
                   " is incomplete (its load ended while writing it, "
                   "before any table write): removed");
  }
  if (!SameFileName(record->card, card)) {
    return removed("the commit journal " + path + " is card " +
                   record->card + "'s, not " + card + "'s: removed");
  }
  switch (JudgeCommitJournal(*record, words)) {
    case JournalVerdict::kUnread:
      return {"the card could not be read to compare it with its commit "
              "journal " + path + "; the journal is kept for the next try"};
    case JournalVerdict::kStale:
      return removed("the commit journal " + path + " no longer matches "
                     "card " + card + " (the card was powered off or loaded "
                     "since): removed");
    case JournalVerdict::kFinished:
      return removed("a load of card " + card + " ended after its last "
                     "table write; the card keeps that bank, and its commit "
                     "journal is removed");
    case JournalVerdict::kMidCommit:
      break;
  }
  bool rolledBack = false;
  {
    TerminationHold hold;  // the write-back is not stopped halfway either
    rolledBack = RollBackCommit(*record, words);
  }
  if (!rolledBack) {
    return {"card " + card + " was left mid-commit by a load that ended "
            "during its table writes, and its tables could not all be "
            "written back; the journal " + path + " is kept for the next "
            "try"};
  }
  return removed("card " + card + " was left mid-commit by a load that "
                 "ended during its table writes; its tables are written "
                 "back as they were before that load (" +
                 std::to_string(record->runs.size()) + " runs from " +
                 path + ")");
}

CardJournal::CardJournal(const std::string& cardName, CardConnection& card)
    : handle_(card.handle) {
  // A card behind another device access (a test's card in this process) is
  // not the system's card of that name: its journal is not this one's.
  bound_ = card.devices == &SystemDevices();
  if (!bound_) return;
  const std::string folder = CommitJournalFolder("");
  DriverJournalCard words(card);
  for (const std::string& note : RecoverCommitJournal(folder, cardName, words))
    card.errors->ReportNote(note);
  Bindings& bindings = TheBindings();
  std::lock_guard<std::mutex> lock(bindings.mutex);
  bindings.byHandle[handle_] = Binding{JournalTarget{folder, cardName}};
}

CardJournal::~CardJournal() {
  if (!bound_) return;
  Bindings& bindings = TheBindings();
  std::lock_guard<std::mutex> lock(bindings.mutex);
  bindings.byHandle.erase(handle_);
}

std::optional<JournalTarget> BoundCommitJournal(const CardConnection& card) {
  Bindings& bindings = TheBindings();
  std::lock_guard<std::mutex> lock(bindings.mutex);
  const auto found = bindings.byHandle.find(card.handle);
  if (found == bindings.byHandle.end()) return std::nullopt;
  return found->second.target;
}

void NoteHalfWrittenBank(const CardConnection& card) {
  Bindings& bindings = TheBindings();
  std::lock_guard<std::mutex> lock(bindings.mutex);
  const auto found = bindings.byHandle.find(card.handle);
  if (found != bindings.byHandle.end()) found->second.halfWrittenBank = true;
}

bool CardJournal::foundHalfWrittenBank() const {
  if (!bound_) return false;
  Bindings& bindings = TheBindings();
  std::lock_guard<std::mutex> lock(bindings.mutex);
  const auto found = bindings.byHandle.find(handle_);
  return found != bindings.byHandle.end() && found->second.halfWrittenBank;
}

std::string UnjournaledCommitNote(const std::string& folder,
                                  const std::string& card,
                                  const std::string& reason) {
  return "no commit journal can be kept in " + folder + " (" + reason +
         "); should this load end during its table writes, only "
         "'kestrun-card unload --force " + card + "' would mend the card";
}

}  // namespace kestrun
