/*
 * Turns a table commit's record into journal bytes and back, and uses a journal left on disk to
 * undo a commit that was cut short. Recovery passes through a chain of gates: the file's trust,
 * its decoding, the card's name, a comparison with the card's words, then a check of where the
 * runs lie. The write-back comes after all of them. A journal that fails a gate is either removed
 * or left in place, which decides whether the next program finds it again. The checksum table is
 * the one state kept between calls.
 */
#include "bank/commit_journal.h"

#include <array>
#include <cstring>
#include <utility>

#include "bank/commit_journal_format.h"
#include "bank/memory_table.h"
#include "emulator/little_endian.h"
#include "platform/file.h"
#include "platform/format_text.h"
#include "platform/termination_hold.h"

namespace kestrun {
namespace {

namespace fmt = journal_format;

// Bytewise CRC over a table that the first call builds. The register starts as all ones and is
// inverted at the end, so zero bytes of input give 0. Encoder and decoder both use it, so a change
// here makes journals already on disk fail their check.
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
  // Grown first, then addressed: resize may move the storage, so data() has to be taken after it.
  out.resize(out.size() + 2);
  PutLe16(out.data() + out.size() - 2, value);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.resize(out.size() + 4);
  PutLe32(out.data() + out.size() - 4, value);
}

// Whether the run is one of the tables a commit writes for the control
// area at `map`.
bool IsCommitRun(const TableRun& run, CardAddress map) {
  // The two fixed tables must match in place and in length; the MIDI mapping table is matched by
  // its start alone, and its extent is left to the memory and ROM checks in RecoveryRefusal.
  const std::size_t count = run.oldWords.size();
  if (run.address == map) return count == kTableWords;
  if (run.address == map + kTableWords) return count == kBankWords;
  return run.address == map + kControlAreaWords;  // the MIDI mapping table
}

// The card's memory size and its ROM blocks' spans, from its own table at
// its MemMapAdd; false when they cannot be read.
struct CardBounds {
  // Counted in card addresses, so a run may end exactly at this value.
  std::uint32_t memorySize = 0;
  std::vector<std::pair<CardAddress, CardAddress>> rom;  // [first, end)
};
bool ReadBounds(TableCard& card, CardBounds* bounds) {
  const CardAddress map = card.MemMapAdd();
  if (map == kNoCardAddress) return false;
  MemoryMappingTable table;
  if (!card.Read(map, kTableWords, table.words.data())) return false;
  // Entry 0 carries the size of card memory in its address field, not the start of a block.
  bounds->memorySize = table.address(0);
  const int end = FindEndMarker(table);
  // With no end marker the whole table is scanned. A ROM block ends where the next entry starts,
  // so one in the last entry has no known end and is passed over. With ROM at 0 and the next entry
  // at 0x200000, the span is [0, 0x200000).
  for (int i = 1; i < (end < 0 ? kTableEntries : end); ++i) {
    if (table.type(i) == kRomBlock && i + 1 < kTableEntries) {
      bounds->rom.emplace_back(table.address(i), table.address(i + 1));
    }
  }
  return true;
}

}  // namespace

// Each run must hold as many new words as old ones, because the single count written is that of
// the old words.
std::vector<std::uint8_t> EncodeCommitJournal(
    const CommitJournalRecord& record) {
  std::vector<std::uint8_t> out(fmt::kMagic, fmt::kMagic + sizeof fmt::kMagic);
  Put32(out, fmt::kVersion);
  Put32(out, 0);  // the file's length, filled in below
  Put32(out, record.mapBefore);
  Put32(out, record.mapAfter);
  Put16(out, static_cast<std::uint16_t>(record.card.size()));
  Put16(out, static_cast<std::uint16_t>(record.runs.size()));
  Put16(out, static_cast<std::uint16_t>(record.kind));
  out.insert(out.end(), record.card.begin(), record.card.end());
  for (const TableRun& run : record.runs) {
    Put32(out, run.address);
    Put32(out, static_cast<std::uint32_t>(run.oldWords.size()));
    for (std::uint16_t word : run.oldWords) Put16(out, word);
    for (std::uint16_t word : run.newWords) Put16(out, word);
  }
  // The length goes in before the checksum is taken, so the checksum covers it, and it already
  // counts the four checksum bytes still to come. A 9-byte name with runs of 406, 192 and 40 words
  // gives 30 + 9 + 3 * 8 + 4 * 638 + 4 = 2619.
  PutLe32(out.data() + fmt::kLengthAt,
          static_cast<std::uint32_t>(out.size() + fmt::kChecksumBytes));
  Put32(out, Crc32(out.data(), out.size()));
  return out;
}

std::optional<CommitJournalRecord> DecodeCommitJournal(
    const std::vector<std::uint8_t>& bytes) {
  const std::uint8_t* b = bytes.data();
  // The smaller version 1 header sets the minimum, 28 + 4 = 32 bytes, so the version, length and
  // checksum can be read before the version is known.
  if (bytes.size() < fmt::HeaderBytes(fmt::kVersionLoad) + fmt::kChecksumBytes ||
      bytes.size() > kJournalMaxBytes ||
      std::memcmp(b, fmt::kMagic, sizeof fmt::kMagic) != 0) {
    return std::nullopt;
  }
  const std::size_t body = bytes.size() - fmt::kChecksumBytes;
  const std::uint32_t version = GetLe32(b + fmt::kVersionAt);
  if ((version != fmt::kVersion && version != fmt::kVersionLoad) ||
      GetLe32(b + fmt::kLengthAt) != bytes.size() ||
      GetLe32(b + body) != Crc32(b, body)) {
    return std::nullopt;
  }
  std::size_t at = fmt::HeaderBytes(version);
  // A version 2 header is two bytes longer than the minimum tested above. Without this test a
  // 32-byte file would have a body of 28 and a start of 30, and the unsigned body - at below would
  // wrap.
  if (at > body) return std::nullopt;
  CommitJournalRecord record;
  record.mapBefore = GetLe32(b + fmt::kMapBeforeAt);
  record.mapAfter = GetLe32(b + fmt::kMapAfterAt);
  const std::size_t nameBytes = GetLe16(b + fmt::kNameLengthAt);
  const std::size_t runs = GetLe16(b + fmt::kRunCountAt);
  // Version 1 has no kind field, so its record keeps the default kind.
  if (version == fmt::kVersion) {
    const std::uint16_t kind = GetLe16(b + fmt::kKindAt);
    if (kind > static_cast<std::uint16_t>(CommitKind::kUnload)) {
      return std::nullopt;
    }
    record.kind = static_cast<CommitKind>(kind);
  }
  if (runs == 0 || runs > kJournalMaxRuns) return std::nullopt;
  // From here on at never passes body, which lets each test subtract instead of adding a length
  // taken from the file.
  if (nameBytes > body - at) return std::nullopt;
  record.card.assign(b + at, b + at + nameBytes);
  at += nameBytes;
  for (std::size_t r = 0; r < runs; ++r) {
    if (body - at < fmt::kRunHeaderBytes) return std::nullopt;
    TableRun run;
    run.address = GetLe32(b + at);
    const std::uint32_t count = GetLe32(b + at + 4);
    at += fmt::kRunHeaderBytes;
    // The address test keeps address + count from passing kNoCardAddress, so later sums over the
    // run do not wrap. The division by 4 allows for one old and one new word per count, and comes
    // before the vectors are sized.
    if (count == 0 || count > kJournalMaxRunWords ||
        run.address > kNoCardAddress - count ||
        (body - at) / 4 < count) {
      return std::nullopt;
    }
    run.oldWords.resize(count);
    run.newWords.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      run.oldWords[i] = GetLe16(b + at + 2 * i);
      // The new words follow the whole block of old ones: with 40 words, new word 0 is 80 bytes
      // in.
      run.newWords[i] = GetLe16(b + at + 2 * (count + i));
    }
    at += 4 * std::size_t{count};
    record.runs.push_back(std::move(run));
  }
  // Bytes left over between the last run and the checksum make the shape wrong, even when the
  // checksum fits.
  if (at != body) return std::nullopt;
  return record;
}

JournalVerdict JudgeCommitJournal(const CommitJournalRecord& record,
                                  TableCard& card) {
  const CardAddress map = card.MemMapAdd();
  if (map == kNoCardAddress) return JournalVerdict::kUnread;
  if (map != record.mapBefore && map != record.mapAfter) {
    return JournalVerdict::kStale;
  }
  // Stays true only while each run read so far equals its new words in full; one old word that
  // differs from its new one clears it.
  bool allNew = true;
  for (const TableRun& run : record.runs) {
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
  // With a moved control area, all new words are not enough: while the card still names the old
  // place, the last step is missing and the commit is undone. For a move from 0x200000 to
  // 0x300000, a card naming 0x200000 is mid-commit even with every word new.
  if (allNew && !moved) return JournalVerdict::kFinished;
  return JournalVerdict::kMidCommit;
}

std::string RecoveryRefusal(const CommitJournalRecord& record,
                            TableCard& card) {
  CardBounds bounds;
  if (!ReadBounds(card, &bounds)) {
    return "the card's memory mapping table cannot be read";
  }
  for (const TableRun& run : record.runs) {
    // Widened to 64 bits so that the end of a run near the top of the address range cannot wrap to
    // a small number and pass the memory test.
    const std::uint64_t first = run.address;
    const std::uint64_t end = first + run.oldWords.size();
    const std::string where = FormatText(
        "its run of %zu words at %lx", run.oldWords.size(),
        static_cast<unsigned long>(run.address));
    if (!IsCommitRun(run, record.mapBefore) &&
        !IsCommitRun(run, record.mapAfter)) {
      return where + " is not a table of the control area it names";
    }
    if (end > bounds.memorySize) return where + " lies outside card memory";
    for (const auto& [romFirst, romEnd] : bounds.rom) {
      // Both spans are half-open, so a run that starts right where ROM ends does not overlap it.
      // One refused run refuses the whole record, since a partial write-back would leave the
      // tables mixed.
      if (first < romEnd && romFirst < end) return where + " lies in ROM";
    }
  }
  return {};
}

std::string CommitJournalPath(const std::string& folder,
                              const std::string& card) {
  const std::string name = CanonicalFileName(card);
  if (!folder.empty() && IsPathSeparator(folder.back())) return folder + name;
  return folder + PathSeparator() + name;
}

std::vector<std::string> RecoverCommitJournal(const std::string& folder,
                                              const std::string& card,
                                              TableCard& words) {
  const std::string path = CommitJournalPath(folder, card);
  JournalFile file = ReadCommitJournal(folder, card);
  switch (file.state) {
    case JournalFile::State::kNone:
      return {};
    case JournalFile::State::kUntrusted:
      return {"the commit journal " + path + " is ignored: " + file.reason +
              "; a journal is trusted only where no one but those who may "
              "write the card can have written it"};
    case JournalFile::State::kUnreadable:
      return {"the commit journal " + path + " cannot be read (" +
              file.reason + "); it is left as it is"};
    case JournalFile::State::kRead:
      break;
  }
  // Ends the cases where the journal has no further use. A failed removal only lengthens the note,
  // and the next recovery then meets the same file.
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
  const bool load = record->kind == CommitKind::kLoad;
  const std::string commit = load ? "load" : "unload";
  const std::string aCommit = load ? "a load" : "an unload";
  // The verdict comes before the refusal check, so a stale journal is removed even if its runs lie
  // where no commit writes.
  switch (JudgeCommitJournal(*record, words)) {
    case JournalVerdict::kUnread:
      return {"the card could not be read to compare it with its commit "
              "journal " + path + "; the journal is kept for the next try"};
    case JournalVerdict::kStale:
      return removed("the commit journal " + path + " no longer matches "
                     "card " + card + " (the card was powered off or loaded "
                     "since): removed");
    case JournalVerdict::kFinished:
      // Its words may not have reached the image's disk yet.
      words.Flush();
      return removed(
          aCommit + " of card " + card + " ended after its last table write; " +
          (load ? "the card keeps that bank"
                : "the card keeps its tables as the unload left them") +
          ", and its commit journal is removed");
    case JournalVerdict::kMidCommit:
      break;
  }
  const std::string refusal = RecoveryRefusal(*record, words);
  if (!refusal.empty()) {
    return {"the commit journal " + path + " is ignored: " + refusal +
            "; a commit writes only the tables of its control area, and no "
            "word of this journal is written to the card"};
  }
  std::size_t written = 0;
  // The hold lasts for this block alone; the flush and the notes come after its release.
  CardAddress notRestored = kNoCardAddress;
  {
    TerminationHold hold;  // the write-back is not stopped halfway either
    written = WriteBack(record->runs, record->runs.size(), words, &notRestored);
  }
  // The flush is tried only once every run is restored, and it must succeed before the journal may
  // go: until then the journal is the one lasting copy of the old words.
  if (notRestored != kNoCardAddress || !words.Flush()) {
    return {"card " + card + " was left mid-commit by " + aCommit +
            " that ended during its table writes, and its tables could not "
            "all be written back; the journal " + path + " is kept for the "
            "next try"};
  }
  // Zero means that each run already held its old words, so only the journal had to be cleared
  // away.
  if (written == 0) {
    return removed("card " + card + " was left by " + aCommit + " that "
                   "ended before its first table write: nothing had been "
                   "written, and its commit journal " + path +
                   " is removed");
  }
  return removed("card " + card + " was left mid-commit by " + aCommit +
                 " that ended during its table writes; its tables are "
                 "written back as they were before that " + commit + " (" +
                 std::to_string(record->runs.size()) + " runs from " + path +
                 ")");
}

std::string UnjournaledCommitNote(const std::string& folder,
                                  const std::string& card,
                                  const std::string& reason) {
  // Builds the text alone; neither the folder nor the card is touched.
  return "no commit journal can be kept in " + folder + " (" + reason +
         "); should this load end during its table writes, only "
         "'kestrun-card unload --force " + card + "' would mend the card";
}

}  // namespace kestrun
