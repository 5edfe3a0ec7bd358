# Cross-compiles 64-bit Windows binaries with mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FROSTVANE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FROSTVANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FROSTVANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FROSTVANE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FROSTVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every binary needs only Windows' own DLLs: libstdc++, libgcc and winpthread go in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# A release keeps its line numbers: Frostvane.dll.debug is split from the linked DLL, which
# is then stripped (src/host/dll/CMakeLists.txt), so -g costs the shipped DLL nothing. CMake
# appends its own -O3 -DNDEBUG.
set(CMAKE_C_FLAGS_RELEASE_INIT "-g")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-g")
