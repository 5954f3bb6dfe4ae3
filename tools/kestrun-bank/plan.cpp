// `kestrun-bank plan`: a dry run of a whole bank load against a card. On a
// snapshot of the card (tools/kestrun-bank/plan_snapshot.h), opened through
// the real device layer and emulated driver, it runs kestrun's own download
// sequence (app/download_sequence.h: the driver's mode, the resets and UART
// commands, the load, the sweep of the channels), with the load watched from
// inside as it goes through its three stages (preparation, upload with
// relocation, commit). It tells where every block would land, where the
// control area and the MIDI mapping table would be, which slot the bank would
// take, every message the load would show, in order, and whether and in
// which stage it would fail. The snapshot is discarded; the card's image,
// trace included, stays byte for byte as it was.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/download_sequence.h"
#include "bank/bank_load_context.h"
#include "bank/card_session.h"
#include "bank/chunks.h"
#include "bank/download_user_bank.h"
#include "card/driver.h"
#include "emulator/card_folder.h"
#include "emulator/card_image.h"
#include "platform/control_codes.h"
#include "platform/device.h"
#include "platform/environment.h"
#include "platform/error_report.h"
#include "platform/file.h"
#include "platform/format_text.h"
#include "tools/common/block_names.h"
#include "tools/kestrun-bank/commands.h"
#include "tools/kestrun-bank/plan_snapshot.h"
#include "tools/kestrun-bank/sample_size.h"

namespace kestrun::banktool {
namespace {

// The steps of a run, in order; a run that fails names the step it stopped in.
enum class Step {
  kOpen,
  kUart,
  kPreparation,
  kUpload,
  kCommit,
  kSweep,
  kDone
};

const char* StepName(Step step) {
  switch (step) {
    case Step::kOpen:
      return "opening of the bank file";
    case Step::kUart:
      return "switch to UART mode before the load";
    case Step::kPreparation:
      return "preparation";
    case Step::kUpload:
      return "upload";
    case Step::kCommit:
      return "commit";
    case Step::kSweep:
      return "sweep of the channels after the load";
    case Step::kDone:
      break;
  }
  return "end";
}

struct PlanArgs {
  std::string file;
  std::string card;
  std::string devices;
};

// A bank whose last sample piece is longer than any block a card can place
// fails on every card with "Not enough free space on card", which does not
// say so.
void PrintWhyNoPlaceFits(const std::string& path) {
  UniqueFile bank(std::fopen(path.c_str(), "rb"));
  if (!bank) return;
  struct : ErrorReporter {
    void ReportError(const std::string&) override {}
  } quiet;
  const long samp = FindChunk(bank.get(), "SAMP", false, quiet);
  if (samp < 0) return;
  const std::optional<std::uint32_t> size = ReadChunkSize(bank.get(), samp);
  if (!size) return;
  if (std::optional<std::string> why = UnloadableSampleSize(*size))
    std::printf("why: %s\n", why->c_str());
}

std::string Hex(std::uint64_t value) {
  return FormatText("0x%llx", static_cast<unsigned long long>(value));
}

void PrintTable(const MemoryMappingTable& table) {
  for (int i = 0; i < kTableEntries; ++i) {
    std::printf("  [%2d] 0x%04x  %-10s  %s\n", i, table.type(i),
                Hex(table.address(i)).c_str(),
                tools::BlockTypeName(table.type(i)).c_str());
    if (table.type(i) == kEndOfTable) break;
  }
}

void PrintCalls(const std::vector<CardTraceRecord>& calls) {
  std::printf("driver calls of the preparation:\n");
  for (const CardTraceRecord& call : calls) {
    std::string what = ControlCodeName(call.code);
    if (call.code == kIoctlReadCardMemory || call.code == kIoctlWriteCardMemory)
      what += FormatText(" %u words at 0x%x", call.arg2,
                         (call.arg0 << 16) | call.arg1);
    else if (call.code == kIoctlGetMemMapAddress && call.ok)
      what += " -> " + Hex(call.arg1);
    if (!call.ok) what += FormatText(" (failed, error %u)", call.error);
    std::printf("  %s\n", what.c_str());
  }
}

void PrintPlan(const BankLoadContext& context) {
  const bool moves = context.newControlArea != kNoCardAddress;
  const CardAddress control = moves ? context.newControlArea
                                    : context.mapAddress;
  std::printf("slot: %d\n", context.slot);
  std::printf(
      "MIDI mapping table: %d words (%d program entries, %d second-list "
      "entries)\n",
      context.midiWords, context.programCount, context.secondCount);
  if (moves)
    std::printf("control area: moves from %s to %s\n",
                Hex(context.mapAddress).c_str(), Hex(control).c_str());
  else
    std::printf("control area: stays at %s\n", Hex(control).c_str());
  std::printf("  MIDI mapping table at %s, 512-word reserve at %s\n",
              Hex(control + kControlAreaWords).c_str(),
              Hex(control + kControlAreaWords + context.midiWords).c_str());
  std::printf("blocks, in upload order:\n");
  std::printf("  %3s  %-6s  %-16s  %-12s  %-8s  %s\n", "#", "kind", "block",
              "card address", "words", "file offset");
  int number = 0, piece = 0, page = 0;
  for (const BankBlock& b : context.blocks) {
    std::string what = (b.kind & 0xFF) == kSampleKind
                           ? FormatText("sample piece %d", piece++)
                           : FormatText("parameter page %d", page++);
    std::printf("  %3d  0x%04x  %-16s  %-12s  %-8s  %s\n", ++number, b.kind,
                what.c_str(), Hex(b.cardAddress).c_str(),
                Hex(static_cast<std::uint32_t>(b.length)).c_str(),
                Hex(b.fileOffset).c_str());
  }
  // The table as the commit would write it: a moved control area's old
  // place is free again by then.
  MemoryMappingTable written = context.table;
  if (moves) ReleaseOldControlArea(written, context.newControlArea);
  std::printf("memory mapping table the load would write at %s:\n",
              Hex(control).c_str());
  PrintTable(written);
}

// The driver calls the card recorded since `before` calls in all.
std::vector<CardTraceRecord> CallsSince(const CardImage& view,
                                        std::uint64_t before) {
  std::vector<CardTraceRecord> trace = view.trace();
  const std::uint64_t made = view.traceCount() - before;
  return std::vector<CardTraceRecord>(
      trace.end() - static_cast<std::ptrdiff_t>(
                        std::min<std::uint64_t>(made, trace.size())),
      trace.end());
}

// One dry run: the messages of the download, printed as they come instead of
// shown in a box and kept so that the first of a step can be named as the
// load's failure, and the load watched from inside, step by step. The
// snapshot's own image (`view`) tells which driver calls each step made.
class PlanRun final : public ErrorReporter, public BankLoadObserver {
 public:
  explicit PlanRun(const CardImage& view) : view_(view) {}

  void ReportError(const std::string& text) override {
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::printf("message: %s\n", line.c_str());
    messages.push_back(line);
  }

  void StageBegins(BankLoadStage stage, const BankLoadContext&) override {
    switch (stage) {
      case BankLoadStage::kPreparation:
        Enter(Step::kPreparation);
        callsBefore_ = view_.traceCount();
        break;
      case BankLoadStage::kUpload:
        Enter(Step::kUpload);
        break;
      case BankLoadStage::kCommit:
        Enter(Step::kCommit);
        break;
    }
  }

  void StageEnded(BankLoadStage stage, bool succeeded,
                  const BankLoadContext& context) override {
    blocksSent = context.blocksSent;
    if (stage != BankLoadStage::kPreparation) return;
    mapAddress = context.mapAddress;
    const std::vector<CardTraceRecord> calls =
        CallsSince(view_, callsBefore_);
    for (const CardTraceRecord& call : calls)
      wrote = wrote || call.code == kIoctlWriteCardMemory ||
              (call.code == kIoctlWritePortByte && call.ok);
    if (succeeded) PrintPlan(context);
    PrintCalls(calls);
    if (wrote)
      std::printf(
          "warning: the preparation wrote to the card; a load changes "
          "nothing before its commit\n");
  }

  // The step the run is in, and the number of messages before it began.
  void Enter(Step next) {
    step = next;
    stepMessages = messages.size();
  }

  std::vector<std::string> messages;
  Step step = Step::kOpen;
  std::size_t stepMessages = 0;
  bool loaded = false;     // the load itself succeeded
  bool wrote = false;      // the preparation wrote to the card
  std::size_t blocksSent = 0;
  CardAddress mapAddress = kNoCardAddress;

 private:
  const CardImage& view_;
  std::uint64_t callsBefore_ = 0;
};

// The run that DownloadSoundBank's loader reports to: the sequence takes its
// loader as a plain function. One run at a time, on the tool's one thread.
PlanRun* current_run = nullptr;

BankLoadResult WatchedLoad(std::FILE* file, ProgressControl* progress,
                           CardConnection& card, ErrorReporter& errors,
                           const JournalTarget* journal) {
  PlanRun& run = *current_run;
  const BankLoadResult result =
      DownloadUserBankObserved(file, progress, card, errors, &run,
                               journal);
  run.loaded = result == BankLoadResult::kLoaded;
  if (run.loaded) run.Enter(Step::kSweep);
  return result;
}

int RunPlan(const PlanArgs& args) {
  // Only whether the bank opens at all, without waiting, so that a FIFO
  // cannot hold the run; what kind of file it is, the sequence itself
  // checks, as kestrun does.
  int failed = 0;
  if (!File::Open(args.file, FileAccess::kRead, &failed).is_open()) {
    PrintError("cannot open " + args.file);
    return kExitError;
  }
  const std::string folder = args.devices.empty() ? DevicesFolder()
                                                  : args.devices;
  std::string error;
  std::unique_ptr<CardSnapshot> snapshot =
      CardSnapshot::Take(folder, args.card, &error);
  if (snapshot == nullptr) {
    PrintError(error);
    return kExitError;
  }
  CardFileError openError;
  std::unique_ptr<const CardImage> view =
      CardImage::OpenReadOnly(snapshot->imagePath(), &openError);
  if (view == nullptr) {
    PrintError("card " + args.card + ": " + openError.reason);
    return kExitError;
  }

  // The snapshot's folder stands in for the devices folder, and the card is
  // opened as the loader opens it.
  SetEnvironmentValue(kDevicesFolderVariable, snapshot->folder());
  // kestrun's own sequence (below) reports through the run.
  PlanRun run(*view);
  CardOpening opened = CardOpening::Open(SystemDevices(), args.card, run,
                                         CardJournalUse::kNone);
  if (opened.card == nullptr) {
    PrintError(FormatText("cannot open card %s: error %lu", args.card.c_str(),
                          static_cast<unsigned long>(opened.error)));
    return kExitError;
  }
  std::printf(
      "dry run of the load: bank %s, card %s (%s words, MemMapAdd "
      "%s), on a snapshot of the card; the card is not changed\n",
      args.file.c_str(), args.card.c_str(), Hex(view->memorySize()).c_str(),
      Hex(view->memMapAdd()).c_str());

  // kestrun's own sequence, so that the card sees the same calls in the same
  // order and its faults that count calls strike where they would strike.
  CardConnection& connection = opened.card->connection();
  const std::uint64_t callsBefore = view->traceCount();
  current_run = &run;
  const DownloadOutcome outcome = DownloadInDriverMode(
      args.file.c_str(), nullptr, connection, &WatchedLoad);
  current_run = nullptr;
  opened.card.reset();
  if (run.step == Step::kOpen) {
    // The sequence opens the bank file before it resets the synthesizer:
    // a byte sent to the card means the file opened.
    for (const CardTraceRecord& call : CallsSince(*view, callsBefore))
      if (call.code == kIoctlWritePortByte) run.step = Step::kUart;
  }

  if (outcome == DownloadOutcome::kDownloaded) {
    if (run.step != Step::kSweep) {
      std::printf(
          "result: nothing to load: \"%s\" names the card's own sound set; "
          "kestrun only resets the synthesizer\n",
          args.file.c_str());
      return kExitOk;
    }
    std::printf(
        "result: the load succeeds: %zu blocks uploaded, the tables "
        "written\n",
        run.blocksSent);
    return run.wrote ? kExitFaults : kExitOk;
  }
  if (outcome == DownloadOutcome::kBankAlreadyLoaded ||
      outcome == DownloadOutcome::kHalfWrittenBank) {
    std::printf(
        "result: nothing would be loaded: a MIDI mapping table "
        "already follows the control area at %s, so a bank is already "
        "on the card (kestrun ends with status 3; 'kestrun-card "
        "unload %s' removes it)\n",
        Hex(run.mapAddress).c_str(), args.card.c_str());
    return kExitFaults;
  }
  if (run.messages.size() > run.stepMessages) {
    std::printf("result: the load would stop in its %s with \"%s\"\n",
                StepName(run.step), run.messages[run.stepMessages].c_str());
    if (run.messages[run.stepMessages] == "Not enough free space on card")
      PrintWhyNoPlaceFits(args.file);
  } else {
    std::printf("result: the load would stop in its %s without a message\n",
                StepName(run.step));
  }
  return kExitFaults;
}

}  // namespace

void AddPlanCommand(CLI::App& app, int& status) {
  auto args = std::make_shared<PlanArgs>();
  CLI::App* cmd = app.add_subcommand(
      "plan",
      "Dry run of loading the bank into a card: runs the whole load "
      "(preparation, upload, commit) on a snapshot of the card and shows the "
      "slot, where the control area and every block would go, every message "
      "the load would show and the stage it would fail in. The card is not "
      "changed. Exit status 0: the load succeeds, 1: it fails, 2: the bank or "
      "the card cannot be read.");
  cmd->add_option("FILE", args->file, "The bank file")->required();
  cmd->add_option("--card", args->card, "The card's name")->required();
  cmd->add_option("--devices", args->devices,
                  "The folder of the card images (default $KESTRUN_DEVICES, "
                  "else " +
                      DefaultDevicesFolder() + ")");
  cmd->callback([args, &status] { status = RunPlan(*args); });
}

}  // namespace kestrun::banktool
