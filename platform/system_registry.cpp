// The process's configuration store, read once from its file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"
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

Registry& SystemRegistry() {
  // Read on first use; C++ makes that thread-safe. Never changed afterwards.
  static RegistryStore store = LoadConfigurationStore(
      std::getenv("KESTRUN_REGISTRY"), kDefaultRegistryPath, stderr);
  return store;
}

}  // namespace kestrun
