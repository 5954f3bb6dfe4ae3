/*
 * Runs a bank load through the download sequence and records how far it got. RunDryLoad opens the
 * card with a DryRunWatch as its reporter, then hands the sequence a loader that passes the same
 * watch on as observer. Messages and stage changes thus land in one DryRun, in order, before the
 * caller's hooks hear of them. The message helpers and the port test serve callers that present or
 * refine that result.
 */
#include "tools/kestrun-bank/dry_run.h"

#include <algorithm>

#include "bank/bank_load_context.h"
#include "bank/card_session.h"

namespace kestrun::banktool {
namespace {

// The run's messages, and the load watched from inside: the step it is in.
class DryRunWatch final : public ErrorReporter, public BankLoadObserver {
 public:
  // Keeps references to the run and to the `shown` hook, so both must outlive the watch; a
  // temporary function passed here would dangle.
  DryRunWatch(DryRun& run, BankLoadObserver* watch,
              const std::function<void(const std::string&)>& shown)
      : run_(run), watch_(watch), shown_(shown) {}

  void ReportError(const std::string& text) override {
    run_.messages.push_back(WithoutLineEnds(text));
    if (shown_) shown_(run_.messages.back());
  }

  void StageBegins(BankLoadStage stage,
                   const BankLoadContext& context) override {
    switch (stage) {
      case BankLoadStage::kPreparation:
        Enter(DryRunStep::kPreparation);
        break;
      case BankLoadStage::kUpload:
        Enter(DryRunStep::kUpload);
        break;
      case BankLoadStage::kCommit:
        Enter(DryRunStep::kCommit);
        break;
    }
    if (watch_ != nullptr) watch_->StageBegins(stage, context);
  }

  void StageEnded(BankLoadStage stage, bool succeeded,
                  const BankLoadContext& context) override {
    // Copied after every stage, failed ones included, so a load that stops during the upload still
    // leaves its count of blocks.
    run_.blocksSent = context.blocksSent;
    if (stage == BankLoadStage::kPreparation)
      run_.mapAddress = context.mapAddress;
    if (watch_ != nullptr) watch_->StageEnded(stage, succeeded, context);
  }

  // Marks where the step's messages start. If two messages came before the upload, stepMessages is
  // 2, and the upload's first message is messages[2]; if none follows, StepMessage gives null.
  void Enter(DryRunStep step) {
    run_.step = step;
    run_.stepMessages = run_.messages.size();
  }

 private:
  DryRun& run_;
  BankLoadObserver* watch_;
  const std::function<void(const std::string&)>& shown_;
};

}  // namespace

const char* DryRunStepName(DryRunStep step) {
  switch (step) {
    case DryRunStep::kOpen:
      return "opening of the bank file";
    case DryRunStep::kUart:
      return "switch to UART mode before the load";
    case DryRunStep::kPreparation:
      return "preparation";
    case DryRunStep::kUpload:
      return "upload";
    case DryRunStep::kCommit:
      return "commit";
    case DryRunStep::kSweep:
      return "sweep of the channels after the load";
  }
  return "end";
}

std::string WithoutLineEnds(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string OneLine(const std::string& text) {
  std::string line = WithoutLineEnds(text);
  // Only inner breaks are left by now: "a\nb\n" becomes "a b", with no trailing space.
  for (char& c : line)
    if (c == '\n') c = ' ';
  return line;
}

// Takes the call count at once, so it must be called before the run starts. The returned function
// refers to `view`, which must outlive it.
std::function<bool()> PortWrittenSinceNow(const CardImage& view) {
  const std::uint64_t before = view.traceCount();
  return [&view, before] {
    const std::vector<CardTraceRecord> trace = view.trace();
    // The trace may hold fewer records than were made, so the count is capped to keep the start of
    // the range inside it. With 5 new calls and 64 records, the last 5 are searched; with 200 new
    // calls, all 64 are.
    const std::uint64_t made = std::min<std::uint64_t>(
        view.traceCount() - before, trace.size());
    return std::any_of(trace.end() - static_cast<std::ptrdiff_t>(made),
                       trace.end(), [](const CardTraceRecord& call) {
                         return call.code == kIoctlWritePortByte;
                       });
  };
}

DryRun RunDryLoad(const std::string& bankPath, const std::string& cardName,
                  DeviceAccess& devices, const DryRunHooks& hooks) {
  DryRun run;
  DryRunWatch watching(run, hooks.watch, hooks.shown);
  // A copy: the card's journal is neither recovered nor kept.
  CardOpening opened =
      CardOpening::Open(devices, cardName, watching, CardJournalUse::kNone);
  if (opened.card == nullptr) {
    // The run stays at its defaults otherwise: `opened` false, the outcome failed, and no hook but
    // `shown` called.
    run.openError = opened.error;
    return run;
  }
  run.opened = true;
  if (hooks.opened) hooks.opened();
  const BankLoader load = [&](std::FILE* file, ProgressControl* progress,
                              CardConnection& connection,
                              ErrorReporter& errors,
                              const JournalTarget* journal) {
    const BankLoadResult result = DownloadUserBankObserved(
        file, progress, connection, errors, &watching, journal);
    run.loaded = result == BankLoadResult::kLoaded;
    // Entered only on success, so a failed load keeps the stage it stopped in, and later messages
    // count towards the sweep.
    if (run.loaded) watching.Enter(DryRunStep::kSweep);
    return result;
  };
  // If the sequence ends without calling `load`, `loaded` stays false and the step is still kOpen;
  // the test below then tells whether the card had already been sent a byte.
  run.outcome = DownloadInDriverMode(bankPath.c_str(), nullptr,
                                     opened.card->connection(), load);
  opened.card.reset();
  // The sequence opens the bank file before it resets the synthesizer.
  if (run.step == DryRunStep::kOpen && hooks.portWritten &&
      hooks.portWritten())
    run.step = DryRunStep::kUart;
  return run;
}

}  // namespace kestrun::banktool
