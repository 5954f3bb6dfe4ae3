// The window-system names and values that the application shell is written
// against, with their Win32 values, beside those of platform/win32_types.h.
// Kept in one place so that a native build can take them from <windows.h>.
#ifndef KESTRUN_PLATFORM_UI_AFX_TYPES_H_
#define KESTRUN_PLATFORM_UI_AFX_TYPES_H_

#include <cstdint>

#include "platform/win32_types.h"

namespace kestrun {

using BOOL = int;
constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
using INT_PTR = std::intptr_t;

// Dialog results and command ids.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDC_STATIC = -1;

// Message box styles.
constexpr UINT MB_OK = 0x00000000u;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030u;

// Messages the framework itself handles.
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;

// AfxBeginThread arguments.
constexpr DWORD CREATE_SUSPENDED = 0x00000004u;
constexpr int THREAD_PRIORITY_NORMAL = 0;

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_AFX_TYPES_H_
