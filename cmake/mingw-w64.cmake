# Cross-builds for 64-bit Windows with Debian's mingw-w64 (POSIX threads, so std::thread works)
# against the static libraries scripts/windows-deps.sh puts in BRISKO_MINGW_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRISKO_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${BRISKO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRISKO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER  ${BRISKO_MINGW_HOST}-windres)

# try_compile() reads this file again in a fresh project: pass the prefix on through the
# environment as well as the cache.
if(NOT BRISKO_MINGW_PREFIX AND DEFINED ENV{BRISKO_MINGW_PREFIX})
  set(BRISKO_MINGW_PREFIX "$ENV{BRISKO_MINGW_PREFIX}")
endif()
if(BRISKO_MINGW_PREFIX)
  set(ENV{BRISKO_MINGW_PREFIX} "${BRISKO_MINGW_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRISKO_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${BRISKO_MINGW_PREFIX} /usr/${BRISKO_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: a found import library would put a DLL beside the program.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
