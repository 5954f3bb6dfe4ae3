// The configuration file that SystemRegistry serves where the system has no
// registry of its own: chosen, read once, its fault reported in one line.
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/registry_store.h"

namespace kestrun {

RegistryStore LoadConfigurationStore(const char* chosenPath,
                                     const std::string& defaultPath,
                                     std::FILE* errors) {
  bool chosen = chosenPath != nullptr && *chosenPath != '\0';
  std::string path = chosen ? std::string(chosenPath) : defaultPath;
  RegistryFault fault;
  RegistryStore store = RegistryStore::Read(path, &fault);
  if (!fault.text.empty() && errors != nullptr) {
    std::string line = DescribeRegistryFault(path, fault);
    // Without a configuration the loader stops at its driver check without a
    // word of its own, so this line is the user's one hint where to look.
    if (!chosen && fault.systemError == ENOENT) {
      line += " (no configuration; KESTRUN_REGISTRY may name another file)";
    }
    std::fprintf(errors, "%s\n", line.c_str());
    std::fflush(errors);
  }
  return store;
}

}  // namespace kestrun
