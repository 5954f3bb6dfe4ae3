// What `kestrun-bank info` shows of a bank file: its chunks, the IMAP list
// counts, the PRIO values and the blocks a load would plan. It describes
// whatever the file holds and judges nothing; `check` does that.
//
// Thread rules: plain functions, used by one thread.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_BANK_INFO_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_BANK_INFO_H_

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tools/kestrun-bank/bank_format.h"
#include "tools/kestrun-bank/bank_scan.h"

namespace kestrun::banktool {

struct ImapCounts {
  std::int64_t programCount = 0;
  std::int64_t secondCount = 0;
  bool ended = true;  // both lists end inside the body
};

struct PrioValues {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint16_t priority = 0;
};

struct BankInfo {
  std::string path;
  std::uint64_t fileSize = 0;
  ChunkScan scan;
  std::optional<ImapCounts> imap;  // when there is an IMAP chunk, read
  // Why the IMAP body was not read (it is larger than kMaxImapBodyBytes),
  // or "".
  std::string imapNotRead;
  std::optional<PrioValues> prio;  // when PRIO is 10 bytes the file holds
  int slot = 0;
  LoadPlan plan;
};

// Counts the IMAP lists of a body of `bytes` bytes as the loader does:
// entries of 3 words until the word 0xFFFF, twice, stopping at the body end.
ImapCounts CountImapLists(const std::uint8_t* body, std::uint64_t bytes);

// Gathers the info of the bank in `file` for a load into `slot` (0..7). A
// read error shows as file.failed() afterwards.
BankInfo GatherBankInfo(BankFile& file, int slot);

// The info as text for people, and as JSON.
std::string FormatBankInfo(const BankInfo& info);
nlohmann::json BankInfoJson(const BankInfo& info);

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_BANK_INFO_H_
