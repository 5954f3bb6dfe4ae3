// What the download works with: the configuration store, the device access,
// where failures are reported and the bank load procedure. The program uses
// the system's; tests hand in their own. A null member means the system's.
//
// Thread rules: plain values, set before the worker starts and only read
// afterwards.
#ifndef KESTRUN_APP_DOWNLOAD_SERVICES_H_
#define KESTRUN_APP_DOWNLOAD_SERVICES_H_

#include "app/download_sequence.h"

namespace kestrun {

struct DownloadServices {
  Registry* registry = nullptr;     // null: SystemRegistry()
  DeviceAccess* devices = nullptr;  // null: SystemDevices()
  ErrorReporter* errors = nullptr;  // null: a message box for each failure
  BankLoader loader = nullptr;      // null: DownloadUserBank
};

Registry& RegistryOf(const DownloadServices& services);
DeviceAccess& DevicesOf(const DownloadServices& services);
BankLoader LoaderOf(const DownloadServices& services);

// Shows each failure in a message box (MB_OK | MB_ICONEXCLAMATION) captioned
// with the program's name and owned by the worker's main window (the
// dialog); returns when the user has dismissed it. A note goes to standard
// error alone, as the line "kestrun: note: TEXT".
class MessageBoxErrorReporter final : public ErrorReporter {
 public:
  void ReportError(const std::string& text) override;
  void ReportNote(const std::string& text) override;
};

}  // namespace kestrun

#endif  // KESTRUN_APP_DOWNLOAD_SERVICES_H_
