#include <stdlib.h>

#include "platform/environment.h"

namespace kestrun {

// An empty value removes a variable on Windows; getenv of a variable set to
// "" then answers null, as for an unset one. Callers treat both alike.
void SetEnvironmentValue(const char* name, const std::string& value) {
  ::_putenv_s(name, value.c_str());
}

void ClearEnvironmentValue(const char* name) { ::_putenv_s(name, ""); }

}  // namespace kestrun
