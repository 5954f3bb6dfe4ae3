// Linux: the Qt module, loaded with dlopen, and no Win32 window. A build
// that makes the module compiles this file with KESTRUN_QT_MODULE_DIR (the
// module's folder, relative to the programs') and KESTRUN_QT_MODULE_FILE
// (its file name); any other build has no module.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process.h"
#include "platform/ui/ui_backend.h"

namespace kestrun {
namespace {

#ifndef KESTRUN_QT_MODULE_FILE  // a build without the module
#define KESTRUN_QT_MODULE_DIR ""
#define KESTRUN_QT_MODULE_FILE ""
#endif
constexpr char kModuleDir[] = KESTRUN_QT_MODULE_DIR;
constexpr char kModuleFile[] = KESTRUN_QT_MODULE_FILE;
constexpr bool kModuleBuilt = kModuleFile[0] != '\0';

// dlerror's words, or `otherwise` when it has none.
std::string LoaderError(const char* otherwise) {
  const char* error = ::dlerror();
  return error != nullptr ? error : otherwise;
}

}  // namespace

bool QtBackendBuiltIn() { return kModuleBuilt; }

std::string DefaultQtModulePath() {
  // The executable's own file, not argv[0]: right wherever the program was
  // started from and however it was named.
  const std::string executable = ExecutablePath();
  if (!kModuleBuilt || executable.empty()) return std::string();
  return (std::filesystem::path(executable).parent_path() / kModuleDir /
          kModuleFile)
      .lexically_normal()
      .string();
}

QtModule LoadQtModule(const std::string& path) {
  QtModule module;
  if (path.empty()) {
    module.error = "the module's path is unknown";
    return module;
  }
  // Never closed: the window's code and Qt's exit handlers live in it.
  // RTLD_LOCAL keeps its symbols from binding anything loaded later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    module.error = LoaderError("cannot open the module");
    return module;
  }
  ::dlerror();
  void* entry = ::dlsym(handle, kQtModuleEntryName);
  if (entry == nullptr) {
    module.error = LoaderError("the module has no entry point");
    return module;
  }
  module.entry = reinterpret_cast<QtModuleEntry>(entry);
  return module;
}

bool Win32BackendBuiltIn() { return false; }

std::unique_ptr<ProgressWindow> MakeWin32Window(const WindowLook&,
                                                std::ostream&) {
  return nullptr;
}

}  // namespace kestrun
