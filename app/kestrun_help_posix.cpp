// kestrun --help on Linux.
#include "app/kestrun.h"

namespace kestrun {

// Returns the Linux part of the help as one string literal, to which KestrunHelpText appends the
// exit statuses. The Windows source defines the same function, so a program can link only one of
// the two. Adjacent pieces join with nothing between them: a printed line ends only at \n, and
// "into the " runs on into "RAM". The defaults named here are plain text, so a changed default has
// to be changed here as well.
const char* KestrunSystemHelp() {
  return "Usage: kestrun [--help | --version]\n"
         "\n"
         "Downloads the user sound bank named in the configuration into the "
         "RAM\n"
         "of the Zorvex card and registers it with the card's synthesizer, "
         "while a\n"
         "progress window (or, without a display, a line on the terminal) "
         "shows\n"
         "how far it has got. It takes no arguments for its work: the card's\n"
         "device and the bank come from the configuration. Each run leaves "
         "one\n"
         "line in the system log (syslog, ident kestrun).\n"
         "\n"
         "Environment:\n"
         "  KESTRUN_REGISTRY    configuration file (default "
         "/etc/kestrun/registry.reg)\n"
         "  KESTRUN_DEVICES     folder of the emulated cards\n"
         "                      (default /var/lib/kestrun/devices)\n"
         "  KESTRUN_UI          qt or text (default: qt when DISPLAY or\n"
         "                      WAYLAND_DISPLAY is set and Qt is built in, "
         "else text)\n"
         "  KESTRUN_QT_MODULE   the Qt window module (default\n"
         "                      ../lib/kestrun/libkestrun_ui_qt.so beside "
         "kestrun)\n"
         "  KESTRUN_LOG_SOCKET  a datagram socket that takes the run's log "
         "line\n"
         "                      instead of the system log (/dev/log)\n";
}

}  // namespace kestrun
