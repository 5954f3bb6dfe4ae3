// kestrun.exe --help.
#include "app/kestrun.h"

namespace kestrun {

// Returns the Windows part of the help, a literal with static lifetime that the caller must not
// free. Each printed backslash is written twice, so the device form in the source comes out as
// \\.\NAME. The text ends with a line break and the exit statuses that KestrunHelpText adds begin
// with another, which leaves one blank line between them.
const char* KestrunSystemHelp() {
  return "Usage: kestrun [--help | --version]\n"
         "\n"
         "Downloads the user sound bank named in the registry into the RAM of "
         "the\n"
         "Zorvex card and registers it with the card's synthesizer, while a\n"
         "progress dialog shows how far it has got. It takes no arguments for "
         "its\n"
         "work: the card's device and the bank come from the registry. Each "
         "run\n"
         "leaves one event in the Application log (source Kestrun).\n"
         "\n"
         "Registry, under HKEY_LOCAL_MACHINE:\n"
         "  SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0"
         "\\Devices\n"
         "      the name of its first value is the card's device, opened as\n"
         "      \\\\.\\NAME through the card's driver\n"
         "  SOFTWARE\\Zorvex, value Sound\n"
         "      the bank file's path, or ROM\n"
         "\n"
         "Environment:\n"
         "  KESTRUN_DEVICES  a folder of emulated cards: \\\\.\\NAME is then "
         "the\n"
         "                   card image NAME in it, not the card's driver\n"
         "  KESTRUN_UI       win32 or text (default win32)\n";
}

}  // namespace kestrun
