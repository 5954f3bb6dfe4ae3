/*
 * Changes the environment through the POSIX calls; the 1 makes setenv replace existing values.
 */
#include <stdlib.h>

#include "platform/environment.h"

namespace kestrun {

void SetEnvironmentValue(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

void ClearEnvironmentValue(const char* name) { ::unsetenv(name); }

}  // namespace kestrun
