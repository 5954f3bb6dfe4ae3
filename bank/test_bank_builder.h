// Test fixtures for the bank loader: a byte builder for bank files (chunks
// with any id, a true or a false size and any body; raw bytes; little-endian
// numbers), written to an anonymous temporary file, and a builder for host
// copies of the MemoryMappingTable. Header-only, for tests only.
//
// Thread rules: plain values; one thread at a time.
#ifndef KESTRUN_BANK_TEST_BANK_BUILDER_H_
#define KESTRUN_BANK_TEST_BANK_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "bank/card_tables.h"
#include "card/driver.h"
#include "platform/file.h"

namespace kestrun::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void AppendU16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void AppendU32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

// 16-bit words as little-endian bytes, the form of sample and parameter data.
inline Bytes WordBytes(std::initializer_list<std::uint16_t> words) {
  Bytes out;
  for (std::uint16_t w : words) AppendU16(out, w);
  return out;
}

// `count` bytes that count up from `first` (wrapping at 256), so that a
// misplaced read shows.
inline Bytes CountingBytes(std::size_t count, std::uint8_t first = 0) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>(first + i);
  }
  return out;
}

// Tests name it fixtures::UniqueFile.
using kestrun::UniqueFile;

// Builds a bank file chunk by chunk. An id is written as given, whatever its
// length, so that short and overlong ids can be made too.
class TestBankBuilder {
 public:
  // A chunk whose size field is the body's true size.
  TestBankBuilder& Chunk(std::string_view id, const Bytes& body = {}) {
    return ChunkWithSize(id, static_cast<std::uint32_t>(body.size()), body);
  }

  // A chunk whose size field says `size`, whatever the body holds: a size
  // that reaches past the end of the file, or a huge chunk of which only the
  // start is written.
  TestBankBuilder& ChunkWithSize(std::string_view id, std::uint32_t size,
                                 const Bytes& body = {}) {
    Raw(id);
    AppendU32(bytes_, size);
    return Raw(body);
  }

  TestBankBuilder& Raw(const Bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  TestBankBuilder& Raw(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  TestBankBuilder& U16(std::uint16_t value) {
    AppendU16(bytes_, value);
    return *this;
  }
  TestBankBuilder& U32(std::uint32_t value) {
    AppendU32(bytes_, value);
    return *this;
  }

  // Offset at which the next chunk or byte goes.
  std::size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }

  // The bytes so far in an anonymous temporary file, positioned at byte 0;
  // null when no temporary file could be made.
  UniqueFile Open() const { return OpenBytes(bytes_); }

  static UniqueFile OpenBytes(const Bytes& bytes) {
    UniqueFile file(OpenTemporaryStream());
    if (!file) return file;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(),
                                      file.get()) != bytes.size()) {
      return UniqueFile();
    }
    std::fflush(file.get());
    std::rewind(file.get());
    return file;
  }

 private:
  Bytes bytes_;
};

// One entry of a MemoryMappingTable, for building and comparing tables.
struct TableEntry {
  std::uint16_t type = 0;
  CardAddress address = 0;

  bool operator==(const TableEntry&) const = default;
};

inline void PrintTo(const TableEntry& e, std::ostream* os) {
  *os << std::hex << "{0x" << e.type << ", 0x" << e.address << "}" << std::dec;
}

// A table holding `entries` from entry 0 on (the first 64 of them), then,
// when there is room, an end marker whose address field is `endAddress`; the
// entries after it are zero words. 64 entries leave no end marker.
inline MemoryMappingTable MakeTable(const std::vector<TableEntry>& entries,
                                    CardAddress endAddress = 0) {
  MemoryMappingTable table;
  int i = 0;
  for (const TableEntry& e : entries) {
    if (i == kTableEntries) break;
    table.setType(i, e.type);
    table.setAddress(i, e.address);
    ++i;
  }
  if (i < kTableEntries) {
    table.setType(i, kEndOfTable);
    table.setAddress(i, endAddress);
  }
  return table;
}

// The entries from entry 0 up to and including the end marker (all 64 when
// there is none).
inline std::vector<TableEntry> EntriesOf(const MemoryMappingTable& table) {
  std::vector<TableEntry> out;
  for (int i = 0; i < kTableEntries; ++i) {
    out.push_back({table.type(i), table.address(i)});
    if (table.type(i) == kEndOfTable) break;
  }
  return out;
}

}  // namespace kestrun::fixtures

#endif  // KESTRUN_BANK_TEST_BANK_BUILDER_H_
