/*
 * Compares the open bank file with the state taken from it when the load began. WatchBankFile must
 * run first, because the other calls measure against its snapshot in the context; without a
 * snapshot they find no change. BankReadAsAtStart needs only the saved size, while
 * BankFileUnchanged and NoteBankFileChange take a fresh state through BankFileChange. The two that
 * report an error set a shared flag, which keeps the later note from repeating the cause.
 */
#include "bank/bank_file_watch.h"

#include "platform/format_text.h"
#include "platform/stream_file.h"

namespace kestrun {
namespace {

// The file's name for a message, after a space: its path in quotes where
// the system tells it, else nothing.
std::string FileName(const BankLoadContext& context) {
  std::string name = StreamFileName(context.file);
  return name.empty() ? std::string() : " \"" + name + "\"";
}

}  // namespace

void WatchBankFile(BankLoadContext& context) {
  // A null file or a failed state query leaves the load unwatched rather than failing it.
  context.fileWatched = context.file != nullptr &&
                        GetStreamFileState(context.file,
                                           &context.fileAtStart) == 0;
}

bool BankReadAsAtStart(BankLoadContext& context, std::uint64_t offset,
                       std::size_t wanted, std::size_t got) {
  if (!context.fileWatched || got >= wanted) return true;
  const std::uint64_t size = context.fileAtStart.size;
  // The offset test keeps the unsigned subtraction from wrapping. With size 100, offset 90 and
  // wanted 20, held is 10: a read of 10 passes, a read of 4 is reported.
  const std::uint64_t held =
      offset >= size ? 0 : std::min<std::uint64_t>(size - offset, wanted);
  if (got >= held) return true;
  context.fileChangeReported = true;
  ReportErrorf(*context.errors,
               "Error in reading the bank file%s at offset 0x%llx: %zu "
               "bytes expected, %zu read; the file has been cut short since "
               "the load began (it was %llu bytes)",
               FileName(context).c_str(),
               static_cast<unsigned long long>(offset),
               static_cast<std::size_t>(held), got,
               static_cast<unsigned long long>(size));
  return false;
}

std::string BankFileChange(const BankLoadContext& context) {
  if (!context.fileWatched) return {};
  StreamFileState now;
  if (GetStreamFileState(context.file, &now) != 0) return {};
  const StreamFileState& before = context.fileAtStart;
  // The open stream still refers to the old file after a rename over its name, so the lost link
  // shows the replacement even when both sizes match. The order matters: losing a link also moves
  // the change time, and the last test would give a vaguer reason.
  if (now.links < before.links)
    return "it was removed or replaced under its name";
  if (now.size != before.size)
    return FormatText("it is %llu bytes, %s than the %llu it had when the "
                      "load began",
                      static_cast<unsigned long long>(now.size),
                      now.size < before.size ? "shorter" : "longer",
                      static_cast<unsigned long long>(before.size));
  if (now.modified != before.modified)
    return "it was written to since the load began";
  // A rewrite whose modification time was put back (rsync --inplace -t,
  // touch -r) still moves the change time, which no one can set back.
  if (now.changed != before.changed)
    return "it was changed since the load began (its change time moved)";
  return {};
}

bool BankFileUnchanged(BankLoadContext& context) {
  const std::string change = BankFileChange(context);
  if (change.empty()) return true;
  context.fileChangeReported = true;
  // This text holds only if the call comes before the first table write.
  ReportErrorf(*context.errors,
               "The bank file%s changed during the load: %s; nothing was "
               "registered on the card",
               FileName(context).c_str(), change.c_str());
  return false;
}

void NoteBankFileChange(BankLoadContext& context) {
  if (context.fileChangeReported) return;
  const std::string change = BankFileChange(context);
  if (change.empty()) return;
  ReportNotef(*context.errors, "the bank file%s changed during the load: %s",
              FileName(context).c_str(), change.c_str());
}

}  // namespace kestrun
