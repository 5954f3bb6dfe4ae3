/*
 * Collects what can be told about a bank file and renders it as text or JSON. GatherBankInfo does
 * the reading: it scans the chunk headers, reads the IMAP and PRIO bodies where their sizes allow
 * it, and plans the blocks from the SAMP and PARA headers alone. FormatBankInfo and BankInfoJson
 * then work from the finished BankInfo without touching the file, so a part that could not be read
 * has to show as an empty optional or a reason string.
 */
#include "tools/kestrun-bank/bank_info.h"

#include <nlohmann/json.hpp>

#include "platform/format_text.h"

namespace kestrun::banktool {
namespace {

using ull = unsigned long long;

bool IsLoaderChunk(const ChunkHeader& c) {
  for (const char* id : {"IMAP", "PRIO", "SAMP", "PARA", "RLOC"}) {
    if (c.Is(id)) return true;
  }
  return false;
}

std::optional<BodySpan> BodyOf(const ChunkScan& scan, const char* id) {
  const ChunkHeader* c = scan.Find(id);
  if (!c) return std::nullopt;
  // The span carries the size field, not the bytes available, so a chunk cut by the end of the
  // file is still planned at its declared size.
  return BodySpan{c->bodyOffset(), c->size};
}

const char* BlockName(const PlannedBlock& b) {
  return b.what == PlannedBlock::kSample ? "sample" : "parameter";
}

}  // namespace

// Walks the body in whole words; an odd last byte is ignored. Example: 10 bytes hold 5 words, one
// entry and two end words, which gives programCount 1, secondCount 0 and ended true. With the last
// end word missing, the second list starts at word 4 of 4 and ended becomes false. The counts
// reached so far are kept in that case.
ImapCounts CountImapLists(const std::uint8_t* body, std::uint64_t bytes) {
  ImapCounts counts;
  const std::uint64_t words = bytes / 2;
  std::uint64_t pos = 0;
  for (int list = 0; list < 2; ++list) {
    std::int64_t& count = list == 0 ? counts.programCount : counts.secondCount;
    for (;;) {
      if (pos >= words) {
        counts.ended = false;
        return counts;
      }
      // Only the first word of an entry can end a list; 0xFFFF in word 1 or 2 is data. This test
      // comes before the one for room, because an end word may be the last word of the body, where
      // no whole entry fits.
      if (Get16(body + 2 * pos) == kImapListEnd) break;
      if (pos + kImapEntryWords > words) {
        counts.ended = false;
        return counts;
      }
      ++count;
      pos += kImapEntryWords;
    }
    // Steps over the end word, so that the second list starts right behind it.
    ++pos;
  }
  return counts;
}

BankInfo GatherBankInfo(BankFile& file, int slot) {
  BankInfo info;
  info.path = file.path();
  info.fileSize = file.size();
  info.slot = slot;
  info.scan = ScanChunks(file);
  std::vector<std::uint8_t> body;
  if (const ChunkHeader* imap = info.scan.Find("IMAP")) {
    // The size field decides, before anything is read, so a huge size never leads to a huge read.
    if (imap->size > kMaxImapBodyBytes) {
      info.imapNotRead = FormatText(
          "its size of 0x%x bytes is larger than any MIDI mapping table the "
          "card takes (at most 0x%llx bytes)",
          imap->size, static_cast<ull>(kMaxImapBodyBytes));
    } else {
      // Reads the bytes the file holds, not the declared size, so the lists of a cut chunk are
      // counted as far as they go.
      file.ReadAt(imap->bodyOffset(), imap->available, body);
      info.imap = CountImapLists(body.data(), body.size());
    }
  }
  if (const ChunkHeader* prio = info.scan.Find("PRIO");
      prio && prio->size == kPrioBodyBytes && prio->complete()) {
    file.ReadAt(prio->bodyOffset(), kPrioBodyBytes, body);
    // A read error leaves fewer than 10 bytes in the buffer; info.prio then stays empty and no
    // value is decoded from bytes that are not there.
    if (body.size() == kPrioBodyBytes) {
      info.prio = PrioValues{Get32(body.data()), Get32(body.data() + 4),
                             Get16(body.data() + 8)};
    }
  }
  info.plan =
      PlanLoad(BodyOf(info.scan, "SAMP"), BodyOf(info.scan, "PARA"), slot);
  return info;
}

std::string FormatBankInfo(const BankInfo& info) {
  std::string out = FormatText("%s: %llu bytes\n", info.path.c_str(),
                               static_cast<ull>(info.fileSize));
  out += "chunks:\n  offset      id    size\n";
  for (const ChunkHeader& c : info.scan.chunks) {
    out += FormatText("  0x%08llx  %-4s  0x%x (%u)", static_cast<ull>(c.offset),
                      c.IdText().c_str(), c.size, c.size);
    // Each chunk gets at most one remark: being cut comes before being unknown, and that before
    // being a repeat of an earlier id.
    if (!c.complete()) {
      out += FormatText("  cut: the file holds 0x%llx body bytes",
                        static_cast<ull>(c.available));
    } else if (!IsLoaderChunk(c)) {
      out += "  not read by a load";
    } else if (!c.counts) {
      out += "  not read: an earlier chunk has this id";
    }
    out += "\n";
  }
  // A cut header is not among scan.chunks, so it needs a line of its own.
  if (info.scan.end == ChunkScan::kHeaderCut) {
    out += FormatText("  0x%08llx  the file ends inside a chunk header\n",
                      static_cast<ull>(info.scan.cutOffset));
  }
  if (info.imap) {
    out += FormatText(
        "IMAP: %lld program entries, %lld second-list entries%s; "
        "midiWords %lld\n",
        static_cast<long long>(info.imap->programCount),
        static_cast<long long>(info.imap->secondCount),
        info.imap->ended ? "" : " (a list is not ended inside the body)",
        static_cast<long long>(
            MidiMappingWords(static_cast<int>(info.imap->programCount),
                             static_cast<int>(info.imap->secondCount))));
  } else if (!info.imapNotRead.empty()) {
    out += "IMAP: not read: " + info.imapNotRead + "\n";
  } else {
    out += "IMAP: none\n";
  }
  // The size line below is for a PRIO chunk whose values were not taken: a wrong size, a cut body
  // or a failed read.
  if (info.prio) {
    out += FormatText("PRIO: first 0x%08x, second 0x%08x, priority %u\n",
                      info.prio->first, info.prio->second, info.prio->priority);
  } else if (const ChunkHeader* prio = info.scan.Find("PRIO")) {
    out += FormatText("PRIO: %u bytes%s; a load needs exactly 10\n", prio->size,
                      prio->complete() ? "" : ", cut");
  } else {
    out += "PRIO: none\n";
  }
  out += FormatText("blocks a load into slot %d plans:\n", info.slot);
  out += "  block            file offset  words     kind\n";
  for (const PlannedBlock& b : info.plan.blocks) {
    out += FormatText("  %-9s %5d  0x%08llx   0x%-6llx  0x%04x\n", BlockName(b),
                      b.index, static_cast<ull>(b.fileOffset),
                      static_cast<ull>(b.words), b.kind);
  }
  if (!info.plan.failure.empty()) {
    out += "  planning stops: " + info.plan.failure + "\n";
  }
  return out;
}

nlohmann::json BankInfoJson(const BankInfo& info) {
  nlohmann::json j;
  j["file"] = info.path;
  j["size"] = info.fileSize;
  j["chunks"] = nlohmann::json::array();
  for (const ChunkHeader& c : info.scan.chunks) {
    j["chunks"].push_back({{"offset", c.offset},
                           {"id", c.IdText()},
                           {"size", c.size},
                           {"complete", c.complete()},
                           {"read", IsLoaderChunk(c) && c.counts}});
  }
  switch (info.scan.end) {
    case ChunkScan::kCleanEnd:
      j["end"] = {{"kind", "clean"}, {"offset", info.fileSize}};
      break;
    case ChunkScan::kHeaderCut:
      j["end"] = {{"kind", "header-cut"}, {"offset", info.scan.cutOffset}};
      break;
    case ChunkScan::kBodyPastEnd:
      j["end"] = {{"kind", "past-end"},
                  {"offset", info.scan.chunks.back().offset}};
      break;
  }
  if (info.imap) {
    j["imap"] = {{"programCount", info.imap->programCount},
                 {"secondCount", info.imap->secondCount},
                 {"ended", info.imap->ended}};
    j["midiWords"] = MidiMappingWords(static_cast<int>(info.imap->programCount),
                             static_cast<int>(info.imap->secondCount));
  } else {
    // What is absent is written as null and not left out, so that a reader finds the same
    // top-level keys for each bank.
    j["imap"] = nullptr;
    j["midiWords"] = nullptr;
  }
  j["imapNotRead"] = info.imapNotRead.empty()
                         ? nlohmann::json(nullptr)
                         : nlohmann::json(info.imapNotRead);
  if (info.prio) {
    j["prio"] = {{"first", info.prio->first},
                 {"second", info.prio->second},
                 {"priority", info.prio->priority}};
  } else {
    j["prio"] = nullptr;
  }
  j["slot"] = info.slot;
  j["blocks"] = nlohmann::json::array();
  for (const PlannedBlock& b : info.plan.blocks) {
    j["blocks"].push_back({{"block", BlockName(b)},
                           {"index", b.index},
                           {"fileOffset", b.fileOffset},
                           {"words", b.words},
                           {"kind", b.kind}});
  }
  j["planFailure"] = info.plan.failure.empty()
                         ? nlohmann::json(nullptr)
                         : nlohmann::json(info.plan.failure);
  return j;
}

}  // namespace kestrun::banktool
