// The Win32 API for this system's own Windows implementations (the *_win32
// files beside their *_posix twins). Include it first, before any header of
// this tree.
//
// The loader names the Win32 things it uses (platform/win32_types.h,
// platform/registry.h) as constants and types in namespace kestrun, with the
// values Windows gives them. <windows.h> makes many of the same names macros, which would rewrite
// those declarations; so the macros that collide are removed here, and a
// Win32 implementation reaches the system's own things with their explicit
// names: ::CreateFileA, ::SendMessageA, ::MessageBoxA, ::HANDLE, ::HKEY,
// and the numbers through the kestrun constants of the same value.
//
// Thread rules: declarations only.
#ifndef KESTRUN_PLATFORM_WINDOWS_API_H_
#define KESTRUN_PLATFORM_WINDOWS_API_H_

#ifndef _WIN32
#error "platform/windows_api.h is for the Windows build only"
#endif

#include <windows.h>
#include <commctrl.h>

// Generic-text names (they map to the A or W calls).
#undef CreateFile
#undef SendMessage
#undef PostMessage
#undef MessageBox
#undef RegOpenKeyEx
#undef RegEnumValue
#undef RegQueryValueEx
#undef GetMessage
#undef DispatchMessage
// Constants that namespace kestrun declares itself.
#undef INVALID_HANDLE_VALUE
#undef GENERIC_READ
#undef GENERIC_WRITE
#undef FILE_SHARE_READ
#undef FILE_SHARE_WRITE
#undef OPEN_EXISTING
#undef ERROR_SUCCESS
#undef ERROR_INVALID_FUNCTION
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_BAD_FORMAT
#undef ERROR_WRITE_FAULT
#undef ERROR_SHARING_VIOLATION
#undef ERROR_INVALID_PARAMETER
#undef ERROR_INVALID_NAME
#undef ERROR_MORE_DATA
#undef ERROR_NO_MORE_ITEMS
#undef WM_USER
#undef PBM_SETRANGE
#undef PBM_SETPOS
#undef HKEY_LOCAL_MACHINE
#undef KEY_READ
#undef REG_NONE
#undef REG_SZ
#undef REG_EXPAND_SZ
#undef REG_BINARY
#undef REG_DWORD
#undef REG_MULTI_SZ

#endif  // KESTRUN_PLATFORM_WINDOWS_API_H_
