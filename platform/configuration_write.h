// Choosing the bank in the system's configuration: the text value
// HKEY_LOCAL_MACHINE\SOFTWARE\Zorvex "Sound" that the loader reads at every
// start, written where the loader reads it.
//
// Linux: the configuration file ($KESTRUN_REGISTRY, else
// /etc/kestrun/registry.reg; through a symbolic link, the file it names) is
// rewritten with platform/registry_edit.h, so every other byte, the encoding
// and the line ends stay. The write is atomic: a temporary file in the same
// folder, flushed to disk, given the file's owner and mode, then renamed over
// it. A missing file is made (UTF-8) with that one value. Nothing changes on
// any failure.
//
// Windows: the value is written as a REG_SZ with advapi32 in the registry
// view of this program's width, the view kestrun.exe of the same build reads
// (a 32-bit program's on 64-bit Windows is the 32-bit view). The key is made
// when it is missing.
//
// Thread rules: plain functions; one writer at a time.
#ifndef KESTRUN_PLATFORM_CONFIGURATION_WRITE_H_
#define KESTRUN_PLATFORM_CONFIGURATION_WRITE_H_

#include <cstdio>
#include <memory>
#include <string>

#include "platform/registry.h"

namespace kestrun {

struct ConfigurationWrite {
  bool ok = false;
  // One line, without a program prefix, when it failed: the place, the cause
  // and what to do. A file the user may not write:
  //   "cannot write /etc/kestrun/registry.reg (Permission denied): it is the
  //   system's configuration; run this command as its owner (root), or point
  //   KESTRUN_REGISTRY at a file of your own"
  // and on Windows, access denied:
  //   "cannot write HKEY_LOCAL_MACHINE\SOFTWARE\Zorvex\Sound: administrator
  //   rights are needed; run this command as an administrator"
  std::string error;
};

// Where the bank's setting lives, as messages name it: the file's path, or
// "HKEY_LOCAL_MACHINE\SOFTWARE\Zorvex\Sound".
std::string ConfigurationPlace();

// Makes `bankPath` the configured bank ("ROM" for the card's own sounds).
ConfigurationWrite WriteConfiguredBank(const std::string& bankPath);

// The configuration as the loader would read it if it started now (the
// system's registry on Windows; on Linux the file read again, a fault in it
// printed as one line on `errors` unless that is null).
std::unique_ptr<Registry> ReadConfigurationNow(std::FILE* errors);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_CONFIGURATION_WRITE_H_
