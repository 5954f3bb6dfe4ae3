// The commit journal's file: what a table commit (bank/table_commit.h) keeps
// on disk from before its first table write until its last, so that the
// next program to open the card can write the old words back. Written and
// read by bank/commit_journal.cpp; docs/reliability.md shows the same
// layout for the user.
//
// Every number is little-endian, put and taken byte by byte
// (emulator/little_endian.h). C is a run's word count.
//
//   offset  size     field
//   0       8        magic "KESTJRNL"
//   8       4        version: 1 (a load's commit, no kind field) or 2
//   12      4        the file's length in bytes, checksum included
//   16      4        MemMapAdd when the commit began
//   20      4        MemMapAdd once it has ended (the new place of a moved
//                    control area)
//   24      2        L, the length of the card's name
//   26      2        R, the number of runs (1 to kJournalMaxRuns)
//   28      2        version 2 only: the kind of commit (CommitKind)
//   H       L        the card's name (H = 28 in version 1, 30 in version 2)
//   then R times:
//           4        the run's first card address
//           4        C (1 to kJournalMaxRunWords)
//           2C       the old words
//           2C       the new words
//   end-4   4        CRC-32 (the zlib polynomial) of every byte before it
//
// A file whose length, counts or checksum do not fit exactly is torn: its
// own write never finished, so no table write followed it.
#ifndef KESTRUN_BANK_COMMIT_JOURNAL_FORMAT_H_
#define KESTRUN_BANK_COMMIT_JOURNAL_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace kestrun::journal_format {

inline constexpr char kMagic[8] = {'K', 'E', 'S', 'T', 'J', 'R', 'N', 'L'};
inline constexpr std::uint32_t kVersionLoad = 1;
inline constexpr std::uint32_t kVersion = 2;

inline constexpr std::size_t kVersionAt = 8;
inline constexpr std::size_t kLengthAt = 12;
inline constexpr std::size_t kMapBeforeAt = 16;
inline constexpr std::size_t kMapAfterAt = 20;
inline constexpr std::size_t kNameLengthAt = 24;
inline constexpr std::size_t kRunCountAt = 26;
inline constexpr std::size_t kKindAt = 28;  // version 2
inline constexpr std::size_t HeaderBytes(std::uint32_t version) {
  return version == kVersionLoad ? 28 : 30;
}
inline constexpr std::size_t kRunHeaderBytes = 8;
inline constexpr std::size_t kChecksumBytes = 4;

}  // namespace kestrun::journal_format

#endif  // KESTRUN_BANK_COMMIT_JOURNAL_FORMAT_H_
