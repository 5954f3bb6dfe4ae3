# The Windows programs for 32-bit x86 (mingw-w64.cmake has the rest).
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
