/*
 * Makes a path absolute and folds it as text, so "/a/./b/../c" becomes "/a/c", and asks isatty
 * about standard error.
 */
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tools/kestrun-bank/use_system.h"

namespace kestrun::banktool {

std::string FullPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) return std::string();
  return full.lexically_normal().string();
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace kestrun::banktool
