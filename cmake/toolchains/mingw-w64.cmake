# Cross-building the Windows programs on Debian with mingw-w64 (the posix
# thread flavour, which has std::thread and std::mutex), for the processor
# that the including toolchain file names in CMAKE_SYSTEM_PROCESSOR. The
# C++ runtime is linked statically, so the programs need only DLLs that
# Windows ships. Programs built here run on the build machine under Wine
# (tests).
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
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
