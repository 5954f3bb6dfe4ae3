// `kestrun-bank plan`: a dry run of a whole bank load against a card. On a
// snapshot of the card (tools/kestrun-bank/plan_snapshot.h), opened through
// the real device layer and emulated driver, it makes the driver calls that
// kestrun makes around a load and runs the loader's own three stages
// (preparation, upload with relocation, commit). It tells where every block
// would land, where the control area and the MIDI mapping table would be,
// which slot the bank would take, every message the load would show, in
// order, and whether and in which stage it would fail. The snapshot is
// discarded; the card's image, trace included, stays byte for byte as it was.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bank/bank_load_context.h"
#include "bank/chunks.h"
#include "card/driver.h"
#include "card/mpu_port.h"
#include "emulator/card_folder.h"
#include "emulator/card_image.h"
#include "platform/control_codes.h"
#include "platform/device.h"
#include "platform/environment.h"
#include "platform/error_report.h"
#include "platform/format_text.h"
#include "tools/kestrun-bank/commands.h"
#include "tools/kestrun-bank/plan_snapshot.h"
#include "tools/kestrun-bank/sample_size.h"

namespace kestrun::banktool {
namespace {

// The MPU commands kestrun sends around a load, and the program change.
constexpr std::uint8_t kMpuReset = 0xFF;
constexpr std::uint8_t kMpuUartMode = 0x3F;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr int kMidiChannels = 16;
constexpr char kUartMessage[] = "Unable to switch in UART mode";

// The steps of a run, in order; a run that fails names the step it stopped in.
enum class Step { kUart, kPreparation, kUpload, kCommit, kSweep, kDone };

const char* StepName(Step step) {
  switch (step) {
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

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The preparation's messages, printed as they come instead of shown in a
// box, and kept so that the first can be named as the load's failure.
class PrintingReporter final : public ErrorReporter {
 public:
  void ReportError(const std::string& text) override {
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::printf("message: %s\n", line.c_str());
    messages.push_back(line);
  }
  std::vector<std::string> messages;
};

// A bank whose last sample piece is longer than any block a card can place
// fails on every card with "Not enough free space on card", which does not
// say so.
void PrintWhyNoPlaceFits(std::FILE* bank) {
  struct : ErrorReporter {
    void ReportError(const std::string&) override {}
  } quiet;
  const long samp = FindChunk(bank, "SAMP", false, quiet);
  if (samp < 0) return;
  const std::optional<std::uint32_t> size = ReadChunkSize(bank, samp);
  if (!size) return;
  if (std::optional<std::string> why = UnloadableSampleSize(*size))
    std::printf("why: %s\n", why->c_str());
}

std::string Hex(std::uint64_t value) {
  return FormatText("0x%llx", static_cast<unsigned long long>(value));
}

std::string BlockName(std::uint16_t type) {
  switch (type) {
    case kMemorySize:
      return "memory size";
    case kFree:
      return "free";
    case kRomBlock:
      return "ROM sound set";
    case kControlArea:
      return "control area";
    case kMidiMapping:
      return "MIDI mapping table";
    case kMidiReserve:
      return "MIDI reserve";
    case kEndOfTable:
      return "end of table";
  }
  if ((type & 0xFF) == kParameterKind)
    return FormatText("parameter page, slot %d", type >> 8);
  if ((type & 0xFF) == kSampleKind)
    return FormatText("sample piece, slot %d (pieces %d, %d, ...)",
                      (type >> 8) & 0x0F, type >> 12, (type >> 12) + 16);
  return "occupied";
}

void PrintTable(const MemoryMappingTable& table) {
  for (int i = 0; i < kTableEntries; ++i) {
    std::printf("  [%2d] 0x%04x  %-10s  %s\n", i, table.type(i),
                Hex(table.address(i)).c_str(),
                BlockName(table.type(i)).c_str());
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

// The channel sweep and the final reset that follow a successful load, as
// kestrun makes them. False when the card cannot be put back into UART mode.
bool Sweep(CardConnection& card) {
  for (int channel = 0; channel < kMidiChannels; ++channel) {
    SendMpuByte(card, static_cast<std::uint8_t>(kProgramChange + channel),
                kMpuData);
    SendMpuByte(card, 0x00, kMpuData);
  }
  SendMpuByte(card, kMpuReset, kMpuCommand);
  ReceiveMpuByte(card);
  if (!SendMpuByte(card, kMpuUartMode, kMpuCommand)) return false;
  ReceiveMpuByte(card);
  return true;
}

int RunPlan(const PlanArgs& args) {
  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(args.file.c_str(), "rb"));
  if (file == nullptr) {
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
  DeviceAccess& devices = SystemDevices();
  const std::string devicePath = "\\\\.\\" + args.card;
  HANDLE handle = devices.CreateFileA(devicePath.c_str(),
                                      GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    PrintError(FormatText("cannot open card %s: error %lu", args.card.c_str(),
                          static_cast<unsigned long>(devices.GetLastError())));
    return kExitError;
  }
  std::printf(
      "dry run of the load: bank %s, card %s (%s words, MemMapAdd "
      "%s), on a snapshot of the card; the card is not changed\n",
      args.file.c_str(), args.card.c_str(), Hex(view->memorySize()).c_str(),
      Hex(view->memMapAdd()).c_str());
  PrintingReporter reporter;
  CardConnection connection{&devices, handle, &reporter};
  BankLoadContext context(file.get(), nullptr, connection, reporter);

  // The same calls, in the same order, as kestrun makes them, so that the
  // card's faults that count calls strike where they would strike.
  SetDriverMode(connection, 0);
  Step step = Step::kUart;
  std::size_t stepMessages = 0;
  bool wrote = false;
  SendMpuByte(connection, kMpuReset, kMpuCommand);
  if (SendMpuByte(connection, kMpuUartMode, kMpuCommand)) {
    ReceiveMpuByte(connection);
    step = Step::kPreparation;
    stepMessages = reporter.messages.size();
    const std::uint64_t callsBefore = view->traceCount();
    const bool prepared = PrepareBankLoad(context);
    const std::vector<CardTraceRecord> calls = CallsSince(*view, callsBefore);
    for (const CardTraceRecord& call : calls)
      wrote = wrote || call.code == kIoctlWriteCardMemory ||
              (call.code == kIoctlWritePortByte && call.ok);
    if (prepared) PrintPlan(context);
    PrintCalls(calls);
    if (wrote)
      std::printf(
          "warning: the preparation wrote to the card; a load changes "
          "nothing before its commit\n");
    if (prepared) {
      step = Step::kUpload;
      stepMessages = reporter.messages.size();
      if (SendBankBlocks(context)) {
        step = Step::kCommit;
        stepMessages = reporter.messages.size();
        if (CommitBankLoad(context)) {
          step = Step::kSweep;
          stepMessages = reporter.messages.size();
          if (Sweep(connection)) step = Step::kDone;
        } else {
          // As the load does: the words the commit overwrote are written
          // back, and a write-back that fails says so too.
          RestoreOverwrittenWords(context);
        }
      }
    }
  }
  if (step == Step::kUart || step == Step::kSweep)
    reporter.ReportError(kUartMessage);
  SetDriverMode(connection, 1);
  devices.CloseHandle(handle);

  if (step == Step::kDone) {
    std::printf(
        "result: the load succeeds: %zu blocks uploaded, the tables "
        "written\n",
        context.blocksSent);
    return wrote ? kExitFaults : kExitOk;
  }
  if (reporter.messages.size() > stepMessages) {
    std::printf("result: the load would stop in its %s with \"%s\"\n",
                StepName(step), reporter.messages[stepMessages].c_str());
    if (reporter.messages[stepMessages] == "Not enough free space on card")
      PrintWhyNoPlaceFits(file.get());
  } else if (step == Step::kPreparation && context.controlIndex >= 0 &&
             context.controlIndex + 1 < kTableEntries &&
             context.table.type(context.controlIndex + 1) == kMidiMapping) {
    std::printf(
        "result: nothing would be loaded: a MIDI mapping table "
        "already follows the control area at %s, so a bank is already "
        "on the card (kestrun ends with status 3; 'kestrun-card "
        "unload %s' removes it)\n",
        Hex(context.mapAddress).c_str(), args.card.c_str());
  } else {
    std::printf("result: the load would stop in its %s without a message\n",
                StepName(step));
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
                  "else /var/lib/kestrun/devices)");
  cmd->callback([args, &status] { status = RunPlan(*args); });
}

}  // namespace kestrun::banktool
