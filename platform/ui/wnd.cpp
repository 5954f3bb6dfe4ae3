/*
 * Carries messages between a window and its window system. SendMessage and PostMessage pass them
 * out while m_pSystem is set, and WindowProc takes them in through the message maps.
 */
#include "platform/ui/wnd.h"

namespace kestrun {

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Loaded once, so the check and the call use the same pointer even if DetachWindow clears it in
  // between.
  WindowSystem* system = m_pSystem.load();
  if (system == nullptr) return 0;
  return system->SendMessage(*this, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  WindowSystem* system = m_pSystem.load();
  if (system == nullptr) return FALSE;
  return system->PostMessage(*this, message, wParam, lParam) ? TRUE : FALSE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  for (const MessageMap* map = GetMessageMap(); map != nullptr;
       map = map->base) {
    for (std::size_t i = 0; i < map->count; ++i) {
      if (map->entries[i].message == message) {
        // The first match ends the search, so a derived class's entry hides its base's.
        return map->entries[i].handler(*this, wParam, lParam);
      }
    }
  }
  return 0;
}

void CWnd::AttachWindow(WindowSystem* system, CWnd* parent, int controlId) {
  m_pParentWnd = parent;
  m_nID = controlId;
  // Stored last, so a thread that sees the system also sees the parent and id.
  m_pSystem.store(system);
}

void CWnd::DetachWindow() { m_pSystem.store(nullptr); }

}  // namespace kestrun
