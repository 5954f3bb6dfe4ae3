/*
 * Builds the path of a card's image from the environment and a card name. CardImagePath checks
 * nothing, so IsPlainCardName must have accepted the name first.
 */
#include "emulator/card_folder.h"

#include <cstdlib>

#include "platform/file.h"

namespace kestrun {

std::string DevicesFolder() {
  const char* folder = std::getenv(kDevicesFolderVariable);
  if (folder == nullptr || *folder == '\0') return DefaultDevicesFolder();
  return folder;
}

bool IsPlainCardName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // NUL needs its own search: as a C string, "a\0b" would open "a".
  return name.find_first_of(CharactersOutsideFileNames()) ==
             std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string CardImagePath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  // An empty folder gets no separator, so "c" stays relative instead of becoming "/c".
  if (!path.empty() && !IsPathSeparator(path.back())) path += PathSeparator();
  path += name;
  return path;
}

}  // namespace kestrun
