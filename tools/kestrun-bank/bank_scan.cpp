/*
 * Reads a bank file by position and walks its chunk headers. Open fixes the file size once, and
 * each later read is clamped to it; small reads go through a buffered window, larger ones straight
 * to the file. ScanChunks steps from header to header through ReadAt and records the chunks and
 * the reason it stopped, which the lookups of ChunkScan then use. The first read error is kept in
 * the BankFile and makes later reads return nothing, so callers test failed() before they rely on
 * a result.
 */
#include "tools/kestrun-bank/bank_scan.h"

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "platform/format_text.h"
#include "tools/kestrun-bank/bank_format.h"

namespace kestrun::banktool {
namespace {

constexpr std::size_t kSmallRead = 4096;
constexpr std::size_t kWindowBytes = 64 * 1024;

}  // namespace

std::optional<BankFile> BankFile::Open(const std::string& path,
                                       std::string& error) {
  int failed = 0;
  File file = File::Open(path, FileAccess::kRead, &failed);
  if (!file.is_open()) {
    error =
        FormatText("cannot open '%s': %s", path.c_str(), std::strerror(failed));
    return std::nullopt;
  }
  FileStatus status;
  if ((failed = file.Status(&status)) != 0) {
    error =
        FormatText("cannot read '%s': %s", path.c_str(), std::strerror(failed));
    return std::nullopt;
  }
  if (status.kind != FileKind::kRegular) {
    error = FormatText("cannot read '%s': not a regular file", path.c_str());
    return std::nullopt;
  }
  return BankFile(std::move(file), path, status.size);
}

BankFile::BankFile(File file, std::string path, std::uint64_t size)
    : file_(std::move(file)), path_(std::move(path)), size_(size) {}

BankFile::BankFile(BankFile&& other) noexcept = default;
BankFile& BankFile::operator=(BankFile&& other) noexcept = default;
BankFile::~BankFile() = default;

void BankFile::ReadAt(std::uint64_t offset, std::size_t count,
                      std::vector<std::uint8_t>& out) {
  out.clear();
  if (failed() || offset >= size_) return;
  // Compared by subtraction because offset + count could overflow; offset is already known to be
  // below size_.
  if (count > size_ - offset) count = static_cast<std::size_t>(size_ - offset);
  if (count > kSmallRead) {
    ReadFromFile(offset, count, out);
    return;
  }
  // A miss reloads the window from the wanted offset, so a small read that straddles its end still
  // fits whole. With a full window at 0, a header at 65532 ends at 65540, past 65536, and moves
  // the window to 65532.
  if (offset < windowStart_ || offset + count > windowStart_ + window_.size()) {
    ReadFromFile(offset, kWindowBytes, window_);
    windowStart_ = offset;
  }
  if (offset + count > windowStart_ + window_.size()) return;  // error
  const auto from = window_.begin() +
                    static_cast<std::ptrdiff_t>(offset - windowStart_);
  out.assign(from, from + static_cast<std::ptrdiff_t>(count));
}

void BankFile::ReadFromFile(std::uint64_t offset, std::size_t count,
                            std::vector<std::uint8_t>& out) {
  out.clear();
  if (failed() || offset >= size_) return;
  if (count > size_ - offset) count = static_cast<std::size_t>(size_ - offset);
  out.resize(count);
  std::size_t done = 0;
  // A file that shrank under us reads short: keep what came.
  if (int failed = file_.ReadAt(offset, out.data(), count, &done);
      failed != 0) {
    error_ = FormatText("cannot read '%s': %s", path_.c_str(),
                        std::strerror(failed));
    out.clear();
    return;
  }
  out.resize(done);
}

bool ChunkHeader::Is(const char* want) const {
  // Compares exactly 4 bytes, as id has no terminating zero; want must point to at least 4
  // characters.
  return std::memcmp(id.data(), want, 4) == 0;
}

std::string IdText(const std::array<char, 4>& id) {
  std::string text;
  for (char c : id) {
    const auto u = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5C, so that an escape in the text cannot be confused with
    // the same characters in an id.
    if (u >= 0x20 && u < 0x7F && u != '\\') {
      text += c;
    } else {
      text += FormatText("\\x%02X", u);
    }
  }
  return text;
}

std::string ChunkHeader::IdText() const { return banktool::IdText(id); }

const ChunkHeader* ChunkScan::Find(const char* id) const {
  for (const ChunkHeader& c : chunks) {
    if (c.Is(id)) return &c;
  }
  return nullptr;
}

bool ChunkScan::Names(const char* id) const {
  return Find(id) != nullptr ||
         (cutId && std::memcmp(cutId->data(), id, 4) == 0);
}

ChunkScan ScanChunks(BankFile& file) {
  ChunkScan scan;
  std::uint64_t pos = 0;
  std::vector<std::uint8_t> header;
  std::unordered_set<std::uint32_t> seen;  // ids met so far
  while (pos < file.size()) {
    file.ReadAt(pos, kChunkHeaderBytes, header);
    // Leaves end at kCleanEnd with the chunks found so far, so the result describes the file only
    // if failed() is false.
    if (file.failed()) break;
    if (header.size() < kChunkHeaderBytes) {
      scan.end = ChunkScan::kHeaderCut;
      scan.cutOffset = pos;
      scan.cutBytes = header.size();
      if (header.size() >= 4) {
        std::array<char, 4> id{};
        std::memcpy(id.data(), header.data(), 4);
        scan.cutId = id;
      }
      return scan;
    }
    ChunkHeader c;
    c.offset = pos;
    std::memcpy(c.id.data(), header.data(), 4);
    c.size = Get32(header.data() + 4);
    // Insertion succeeds only for an id not met before, which marks the same chunk that Find
    // returns.
    c.counts = seen.insert(Get32(header.data())).second;
    const std::uint64_t body = pos + kChunkHeaderBytes;
    const std::uint64_t left = file.size() - body;
    c.available = c.size <= left ? c.size : left;
    scan.chunks.push_back(c);
    if (!c.complete()) {
      scan.end = ChunkScan::kBodyPastEnd;
      return scan;
    }
    // No padding is added: a chunk at 0 with size 3 puts the next header at 11. Each round moves
    // on by at least 8 bytes, so the walk ends.
    pos = body + c.size;
  }
  return scan;
}

}  // namespace kestrun::banktool
