# Cross-compiling for 64-bit Windows with Debian's mingw-w64, the -posix
# compilers (their thread model has std::thread; the default win32 one of
# GCC 12 has not). Used by tools/build-windows for SDL2 and the game.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARLETO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARLETO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARLETO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VARLETO_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VARLETO_MINGW})
if(DEFINED ENV{VARLETO_WINDOWS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH "$ENV{VARLETO_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
