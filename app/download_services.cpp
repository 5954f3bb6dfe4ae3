/*
 * Resolves each optional service at the moment it is asked for, so a default-constructed set needs
 * no setup. It also supplies the reporter that blocks on a message box for an error but lets a
 * note pass without stopping the worker.
 */
#include "app/download_services.h"

#include <cstdio>

#include "bank/download_user_bank.h"
#include "platform/ui/win_app.h"

namespace kestrun {

Registry& RegistryOf(const DownloadServices& services) {
  return services.registry != nullptr ? *services.registry : SystemRegistry();
}

DeviceAccess& DevicesOf(const DownloadServices& services) {
  return services.devices != nullptr ? *services.devices : SystemDevices();
}

BankLoader LoaderOf(const DownloadServices& services) {
  return services.loader != nullptr ? services.loader : &DownloadUserBank;
}

void MessageBoxErrorReporter::ReportError(const std::string& text) {
  AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
}

void MessageBoxErrorReporter::ReportNote(const std::string& text) {
  std::fprintf(stderr, "kestrun: note: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace kestrun
