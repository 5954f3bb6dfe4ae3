// Reading the text of a registry export file into keys, and the name rules
// that the store's lookups share with it. The store's own header describes
// the format; RegistryStore::Parse is the way in from outside this folder.
//
// Thread rules: plain functions of their arguments.
#ifndef KESTRUN_PLATFORM_REGISTRY_PARSE_H_
#define KESTRUN_PLATFORM_REGISTRY_PARSE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_store.h"

namespace kestrun::registry_text {

// ASCII letters folded to lower case; every other byte as it is.
char FoldChar(char c);
std::string Fold(std::string_view text);
bool SameName(std::string_view a, std::string_view b);

// A key's identity for lookups: the folded "ROOT" or "ROOT\path".
std::string KeyId(std::string_view root, std::string_view path);

// Strips one trailing '\' from a key path; false when a name inside it is
// empty ("a\\b", "\a").
bool NormalizeKeyPath(std::string_view* path);

// The last name of a key path ("c" of "a\\b\\c"); the whole path when it
// has one name.
std::string_view LastName(std::string_view path);

// The keys of an export file (every root, each key once), or nullopt with
// *fault (not null) naming the line and the fault.
std::optional<RegistryStore::KeyList> ParseKeys(std::string_view bytes,
                                                RegistryFault* fault);

// UTF-16LE code units (after the byte order mark) as UTF-8 text; false with
// *fault (not null) at an unpaired surrogate or a character cut by the end.
bool Utf16ToUtf8(std::string_view bytes, std::string* text,
                 RegistryFault* fault);

}  // namespace kestrun::registry_text

#endif  // KESTRUN_PLATFORM_REGISTRY_PARSE_H_
