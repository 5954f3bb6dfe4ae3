// The process's configuration store on Linux: the configuration file, read
// once.
#include <cstdio>
#include <cstdlib>

#include "platform/registry.h"
#include "platform/registry_store.h"

namespace kestrun {

Registry& SystemRegistry() {
  // Read on first use; C++ makes that thread-safe. Never changed afterwards.
  static RegistryStore store = LoadConfigurationStore(
      std::getenv("KESTRUN_REGISTRY"), kDefaultRegistryPath, stderr);
  return store;
}

}  // namespace kestrun
