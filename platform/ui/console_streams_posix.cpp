/*
 * Gives callers the same startup call on Linux, doing nothing.
 */
#include "platform/ui/console_streams.h"

namespace kestrun {

void ConnectStandardStreams() {}

}  // namespace kestrun
