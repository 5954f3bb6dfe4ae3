#include "platform/ui/window_system.h"

#include <atomic>

namespace kestrun {
namespace {

// Read by the worker (message boxes), written by the main thread before the
// worker exists and after it has finished.
std::atomic<WindowSystem*> g_windowSystem{nullptr};

}  // namespace

const DialogControl* DialogTemplate::Find(int controlId) const {
  for (const DialogControl& control : controls) {
    if (control.id == controlId) return &control;
  }
  return nullptr;
}

std::string DialogTemplate::FirstStaticText() const {
  for (const DialogControl& control : controls) {
    if (control.kind == ControlKind::kStaticText) return control.text;
  }
  return std::string();
}

WindowSystem* AfxGetWindowSystem() { return g_windowSystem.load(); }

void AfxSetWindowSystem(WindowSystem* system) { g_windowSystem.store(system); }

}  // namespace kestrun
