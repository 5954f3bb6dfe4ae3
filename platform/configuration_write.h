// Choosing the bank and the card in the system's configuration: the text
// value HKEY_LOCAL_MACHINE\SOFTWARE\Zorvex "Sound" that the loader reads at
// every start, and the first value of the card driver's Devices key, whose
// name is the card's device name; each written where the loader reads it.
//
// Linux: the configuration file ($KESTRUN_REGISTRY, else
// /etc/kestrun/registry.reg; through a symbolic link, the file it names) is
// rewritten with platform/registry_edit.h, so every other byte, the encoding
// and the line ends stay, and an edit that would change anything else is
// refused. The write is atomic and durable (platform/durable_file.h): a
// temporary file in the same folder, given the file's owner and mode,
// flushed, then renamed over it. A temporary that a run killed before its
// rename left behind (".kestrun-registry-PID-XXXXXX" of a process that has
// ended, owned by this user or the file's owner) is removed by the next
// write. A missing file is made (UTF-8) with that one value; a link to a
// file that does not exist is refused. Nothing changes on any failure.
//
// Windows: the values are written with advapi32 in the registry view of
// this program's width, the view kestrun.exe of the same build reads (a
// 32-bit program's on 64-bit Windows is the 32-bit view). A missing key is
// made.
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
  // a folder the user may not write (the file is replaced by a new one
  // made beside it):
  //   "cannot write /etc/kestrun/registry.reg: its folder /etc/kestrun is
  //   read-only for you (Permission denied), and the file is replaced by a
  //   new one made in that folder; make the folder writable for you (its
  //   owner is root), or point KESTRUN_REGISTRY at a file in a folder of your
  //   own"
  // a link to nothing:
  //   "cannot write /etc/kestrun/registry.reg: it is a symbolic link to
  //   /srv/kestrun.reg, which does not exist; make that file, or point
  //   KESTRUN_REGISTRY at the configuration itself"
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

// The card driver's key whose first value names the card, below
// HKEY_LOCAL_MACHINE.
inline constexpr char kConfiguredCardKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0\\"
    "Devices";

// Where the card's setting lives, as messages name it: the file's path, or
// "HKEY_LOCAL_MACHINE\SYSTEM\...\Device0\Devices".
std::string CardConfigurationPlace();

// Why the loader could not read `cardName` as its device name (empty, or
// more than 258 characters), or "" when it can.
std::string ConfiguredCardNameProblem(const std::string& cardName);

// Makes `cardName` the configured card: the Devices key then holds one
// value, named `cardName` with the text "" as data, so that it is the value
// at index 0 that the loader reads. Every other value of the key goes. A
// name with a ConfiguredCardNameProblem is refused.
ConfigurationWrite WriteConfiguredCard(const std::string& cardName);

// The configuration as the loader would read it if it started now (the
// system's registry on Windows; on Linux the file read again, a fault in it
// printed as one line on `errors` unless that is null).
std::unique_ptr<Registry> ReadConfigurationNow(std::FILE* errors);

// The configured bank: the "Sound" value as the loader reads it, or empty
// when the key or the value is missing.
std::string ReadConfiguredBank(Registry& registry);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_CONFIGURATION_WRITE_H_
