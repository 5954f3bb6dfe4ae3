# The Windows programs for 64-bit x86 (mingw-w64.cmake has the rest).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
