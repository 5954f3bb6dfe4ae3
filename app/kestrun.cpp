#include "app/kestrun.h"

#include "app/exit_status.h"
#include "app/kestrun_resource_ids.h"

namespace kestrun {

WindowLook KestrunWindowLook(const std::string& appName) {
  return {"Kestrun", "Downloading Bank in Ram", appName, IDD_KESTRUN_DIALOG,
          IDC_PROGRESS1};
}

int RunKestrun(const DownloadServices& services,
               const std::function<std::unique_ptr<ProgressWindow>()>&
                   makeWindow) {
  Registry& registry =
      services.registry != nullptr ? *services.registry : SystemRegistry();
  HKEY driverKey = 0;
  if (registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverInstalledKey, 0,
                             KEY_READ, &driverKey) != ERROR_SUCCESS) {
    return kExitDriverMissing;
  }
  registry.RegCloseKey(driverKey);

  DeviceAccess& devices =
      services.devices != nullptr ? *services.devices : SystemDevices();
  const BankLoader loader =
      services.loader != nullptr ? services.loader : &DownloadUserBank;
  std::unique_ptr<ProgressWindow> window = makeWindow();
  const int result = window->Run([&] {
    switch (RunDownloadSequence(registry, devices, *window, window.get(),
                                loader)) {
      case DownloadOutcome::kDownloaded:
        return kExitDownloaded;
      case DownloadOutcome::kBankAlreadyLoaded:
        return kExitBankAlreadyLoaded;
      case DownloadOutcome::kFailed:
        break;
    }
    return kExitDownloadFailed;
  });
  return result < 0 ? kExitDownloadFailed : result;
}

}  // namespace kestrun
