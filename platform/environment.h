// Setting and clearing this process's environment variables, the same on
// Linux (setenv, unsetenv) and Windows (_putenv, which keeps getenv and
// the variables that child programs inherit in step).
//
// Thread rules: not while another thread reads or changes the environment.
#ifndef KESTRUN_PLATFORM_ENVIRONMENT_H_
#define KESTRUN_PLATFORM_ENVIRONMENT_H_

#include <string>

namespace kestrun {

// Sets `name` to `value` (which may be empty) for this process and the
// programs it starts.
void SetEnvironmentValue(const char* name, const std::string& value);
// Removes `name` from the environment.
void ClearEnvironmentValue(const char* name);

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_ENVIRONMENT_H_
