// Reading the text of a registry export file into keys, and the name rule
// that the store's lookups share with it. The store's own header describes
// the format; RegistryStore::Parse is the way in from outside this folder.
//
// Thread rules: plain functions of their arguments.
#ifndef KESTRUN_PLATFORM_REGISTRY_PARSE_H_
#define KESTRUN_PLATFORM_REGISTRY_PARSE_H_

#include <memory>
#include <string_view>

#include "platform/registry_store.h"

namespace kestrun::registry_text {

// Strips one trailing '\' from a key path; false when a name inside it is
// empty ("a\\b", "\a").
bool NormalizeKeyPath(std::string_view* path);

// The keys of an export file (every root, each key once), or null with
// *fault (not null) naming the line and the fault.
std::unique_ptr<RegistryStore::KeyList> ParseKeys(std::string_view bytes,
                                                  RegistryFault* fault);

}  // namespace kestrun::registry_text

#endif  // KESTRUN_PLATFORM_REGISTRY_PARSE_H_
