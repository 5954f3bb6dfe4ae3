// One dry run of a load: kestrun's own exchange with the card
// (app/download_sequence.h DownloadInDriverMode: the driver's mode, the
// resets and UART commands, the load, the sweep of the channels) run on a
// copy of a card, through the device access the caller hands in, with the
// load watched from inside as it goes through its stages. `plan` prints what
// it finds; `use` decides with it.
//
// Thread rules: the calling thread; the watch and `shown` are called on it,
// between the load's own card calls.
#ifndef KESTRUN_TOOLS_KESTRUN_BANK_DRY_RUN_H_
#define KESTRUN_TOOLS_KESTRUN_BANK_DRY_RUN_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/download_sequence.h"
#include "bank/download_user_bank.h"
#include "card/driver.h"
#include "emulator/card_image.h"
#include "platform/device.h"

namespace kestrun::banktool {

// The steps of a run, in order; a run that fails names the step it stopped
// in.
enum class DryRunStep {
  kOpen,
  kUart,
  kPreparation,
  kUpload,
  kCommit,
  kSweep,
};

// "opening of the bank file", "switch to UART mode before the load",
// "preparation", "upload", "commit", "sweep of the channels after the load".
const char* DryRunStepName(DryRunStep step);

// A message without the line ends that close it.
std::string WithoutLineEnds(std::string text);
// A message on one line: WithoutLineEnds, its inner line breaks spaces.
std::string OneLine(const std::string& text);

struct DryRun {
  DownloadOutcome outcome = DownloadOutcome::kFailed;
  bool opened = false;  // the card's copy opened: the run took place
  DWORD openError = 0;  // why not
  DryRunStep step = DryRunStep::kOpen;  // where the run ended
  // The messages of the run, in order, each WithoutLineEnds.
  std::vector<std::string> messages;
  std::size_t stepMessages = 0;  // messages before `step` began
  bool loaded = false;           // the load itself succeeded
  std::size_t blocksSent = 0;
  CardAddress mapAddress = kNoCardAddress;  // as the preparation found it

  // The first message of the step the run ended in, or null.
  const std::string* StepMessage() const {
    return messages.size() > stepMessages ? &messages[stepMessages] : nullptr;
  }
};

// What the caller sees of a run as it goes; every member may be empty.
struct DryRunHooks {
  // Told as each stage of the load begins and ends, once the run has noted
  // it.
  BankLoadObserver* watch = nullptr;
  // Called once the card's copy is open, before anything else.
  std::function<void()> opened;
  // Gets each message as it comes.
  std::function<void(const std::string&)> shown;
  // Whether the card took a byte since the run began: a byte sent means the
  // bank file opened, and tells the step before the load apart.
  std::function<bool()> portWritten;
};

// DryRunHooks::portWritten for an emulated card whose image is `view`: any
// byte written to its ports since now, as its trace tells.
std::function<bool()> PortWrittenSinceNow(const CardImage& view);

// Runs the load of the bank at `bankPath` ("ROM": none) into the card
// `cardName`, opened as the loader opens it through `devices` (the copy's).
DryRun RunDryLoad(const std::string& bankPath, const std::string& cardName,
                  DeviceAccess& devices, const DryRunHooks& hooks);

}  // namespace kestrun::banktool

#endif  // KESTRUN_TOOLS_KESTRUN_BANK_DRY_RUN_H_
