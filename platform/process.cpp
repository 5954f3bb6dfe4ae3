#include "platform/process.h"

namespace kestrun {

std::string ExecutableBaseName(const std::string& path) {
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  std::string::size_type dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace kestrun
