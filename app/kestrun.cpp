#include "app/kestrun.h"

#include <cstring>

#include "app/exit_status.h"
#include "app/kestrun_resource_ids.h"

#ifndef KESTRUN_VERSION
#define KESTRUN_VERSION "0"
#endif

namespace kestrun {
namespace {

constexpr char kUsage[] =
    "Usage: kestrun [--help | --version]\n"
    "\n"
    "Downloads the user sound bank named in the configuration into the RAM\n"
    "of the Zorvex card and registers it with the card's synthesizer, while a\n"
    "progress window (or, without a display, a line on the terminal) shows\n"
    "how far it has got. It takes no arguments for its work: the card's\n"
    "device and the bank come from the configuration.\n"
    "\n"
    "Environment:\n"
    "  KESTRUN_REGISTRY  configuration file (default /etc/kestrun/registry.reg)\n"
    "  KESTRUN_DEVICES   folder of the emulated cards\n"
    "                    (default /var/lib/kestrun/devices)\n"
    "  KESTRUN_UI        qt or text (default: qt when DISPLAY or\n"
    "                    WAYLAND_DISPLAY is set and Qt is built in, else text)\n"
    "\n"
    "Exit status: 0 the bank was downloaded, 1 the download failed (the\n"
    "reason was shown), 2 the card's driver is not installed, or a wrong\n"
    "argument.\n";

}  // namespace

int AnswerCommandLine(int argc, const char* const* argv, std::FILE* out,
                      std::FILE* err) {
  if (argc <= 1) return -1;
  const char* argument = argv[1];
  if (argc == 2) {
    if (std::strcmp(argument, "--help") == 0 ||
        std::strcmp(argument, "-h") == 0) {
      std::fputs(kUsage, out);
      return 0;
    }
    if (std::strcmp(argument, "--version") == 0) {
      std::fputs("kestrun " KESTRUN_VERSION "\n", out);
      return 0;
    }
    std::fprintf(err, "kestrun: unknown argument '%s'\n", argument);
  } else {
    std::fprintf(err,
                 "kestrun: takes at most one argument, --help or --version\n");
  }
  std::fputs("Try 'kestrun --help'.\n", err);
  return kExitUsage;
}

WindowLook KestrunWindowLook(const std::string& appName) {
  return {"Kestrun", "Downloading Bank in Ram", appName, IDD_KESTRUN_DIALOG,
          IDC_PROGRESS1};
}

int RunKestrun(const DownloadServices& services,
               const std::function<std::unique_ptr<ProgressWindow>()>&
                   makeWindow) {
  Registry& registry =
      services.registry != nullptr ? *services.registry : SystemRegistry();
  if (!DriverInstalled(registry)) return kExitDriverMissing;

  DeviceAccess& devices =
      services.devices != nullptr ? *services.devices : SystemDevices();
  const BankLoader loader =
      services.loader ? services.loader : BankLoader(&DownloadUserBank);
  std::unique_ptr<ProgressWindow> window = makeWindow();
  const int result = window->Run([&] {
    const DownloadOutcome outcome =
        services.choice
            ? DownloadToCard(*services.choice, devices, *window, window.get(),
                             loader, services.use)
            : RunDownloadSequence(registry, devices, *window, window.get(),
                                  loader);
    if (outcome == DownloadOutcome::kDownloaded) return kExitDownloaded;
    return outcome == DownloadOutcome::kBankAlreadyLoaded
               ? kExitBankAlreadyLoaded
               : kExitDownloadFailed;
  });
  return result < 0 ? kExitDownloadFailed : result;
}

}  // namespace kestrun
