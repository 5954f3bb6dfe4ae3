// The structural check of a bank file: every fault that a load of it would
// meet, found in one pass and each tied to the byte offset where it lies,
// instead of stopping at the first as the loader does.
//
// Thread rules: a plain function over one BankFile, used by one thread.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_BANK_CHECK_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_BANK_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kestrun-bank/bank_scan.h"

namespace kestrun::banktool {

// One fault. `code` is a stable short name of its kind (listed in the
// manual page), `message` a sentence for people; entries of the IMAP lists
// and of RLOC are counted from 0.
struct Fault {
  std::uint64_t offset = 0;
  std::string code;
  std::string message;
};

// The faults of the bank in `file`, ordered by offset (faults at one offset
// in the order they were found). A read error stops the check early; the
// caller then sees file.failed().
//
// Where a fault has no bytes of its own (a missing chunk), its offset is
// where the loader's chunk lookup gives up: the end of the file, or the
// start of the chunk header that stops the walk.
//
// `warnings` (may be null) gets what stops a load on some cards but not on
// all: a bank with more blocks than a factory card's memory table has room
// for (tools/kestrun-bank/sample_size.h).
std::vector<Fault> CheckBank(BankFile& file,
                             std::vector<Fault>* warnings = nullptr);

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_BANK_CHECK_H_
