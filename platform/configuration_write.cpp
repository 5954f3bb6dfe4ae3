#include "platform/configuration_write.h"

// What the configuration names is read by app/configuration_read.h, the
// loader's own reader; this file keeps what both systems' writers share.
namespace kestrun {}  // namespace kestrun
