#include <stdlib.h>

#include <string>

#include "platform/environment.h"

namespace kestrun {

// _putenv, not _putenv_s: Windows XP's msvcrt.dll has none of the "_s"
// calls. It copies "NAME=value", and keeps getenv and the environment that
// child programs inherit in step. An empty value removes a variable on
// Windows; getenv of a variable set to "" then answers null, as for an
// unset one. Callers treat both alike.
void SetEnvironmentValue(const char* name, const std::string& value) {
  const std::string assignment = std::string(name) + "=" + value;
  ::_putenv(assignment.c_str());
}

void ClearEnvironmentValue(const char* name) {
  SetEnvironmentValue(name, std::string());
}

}  // namespace kestrun
