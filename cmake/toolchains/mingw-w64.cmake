# Cross-building the Windows programs on Debian with mingw-w64 (the posix
# thread flavour, which has std::thread and std::mutex), for the processor
# that the including toolchain file names in CMAKE_SYSTEM_PROCESSOR. The
# C++ runtime is linked statically, so the programs need only DLLs that
# Windows ships. Programs built here run on the build machine under Wine
# (tests).
#
# The programs start on Windows XP SP3 (5.1) for 32-bit x86 and on Windows
# XP x64 (5.2) for 64-bit: their PE headers state that version as the
# lowest system and subsystem version, the ones a loader checks.
set(CMAKE_SYSTEM_NAME Windows)
set(kestrun_mingw ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${kestrun_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kestrun_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${kestrun_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${kestrun_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(kestrun_windows_version 5 2)
else()
  set(kestrun_windows_version 5 1)
endif()
list(GET kestrun_windows_version 0 kestrun_major)
list(GET kestrun_windows_version 1 kestrun_minor)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ \
-Wl,--major-os-version,${kestrun_major} -Wl,--minor-os-version,${kestrun_minor} \
-Wl,--major-subsystem-version,${kestrun_major} \
-Wl,--minor-subsystem-version,${kestrun_minor}")
