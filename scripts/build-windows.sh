#!/usr/bin/env bash
# Builds the Windows program, brisko-<profile>.exe: 64-bit, static (no DLL beside it), with the
# same deployment settings as the Linux build. The libraries come from scripts/windows-deps.sh,
# which builds them once (about 15 minutes on two cores) and does nothing after that.
#
#   scripts/build-windows.sh [build-folder] [-DBRISKO_PROFILE=3 -DBRISKO_QUORLAN_BASE_URL=... ...]
#
# The program lands in the build folder (default build-windows).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build-windows
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
host=x86_64-w64-mingw32

prefix=$("$here/windows-deps.sh" | tail -1)
[ -e "$prefix/.complete" ] || { echo "the Windows libraries are not complete in $prefix" >&2; exit 1; }

# Only the cross-built libraries and the mingw sysroot are visible to pkg-config.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:/usr/$host/lib/pkgconfig
export PKG_CONFIG_PATH=
export BRISKO_MINGW_PREFIX=$prefix

# The test server's library, built apart from the program's libraries.
tests=()
if [ "${BRISKO_BUILD_TESTS:-OFF}" != OFF ] && [ "${BRISKO_BUILD_TESTS:-OFF}" != 0 ]; then
  tests=(-DBRISKO_WINDOWS_HTTPLIB_PREFIX="$("$here/windows-httplib.sh" | tail -1)")
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# A folder configured against another prefix keeps that prefix's library paths in its cache.
cache_file=$build/CMakeCache.txt
if [ -e "$cache_file" ] &&
   [ "$(sed -n 's/^BRISKO_MINGW_PREFIX:[A-Z]*=//p' "$cache_file")" != "$prefix" ]; then
  rm -f "$cache_file"
fi
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DBRISKO_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DwxWidgets_CONFIG_EXECUTABLE="$prefix/bin/wx-config" -DwxWidgets_CONFIG_OPTIONS=--static=yes \
  -DPKG_CONFIG_EXECUTABLE="$(command -v $host-pkg-config)" \
  -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include \
  -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=TRUE \
  -DBRISKO_BUILD_TESTS=${BRISKO_BUILD_TESTS:-OFF} -DBRISKO_BUILD_BENCH=OFF "${tests[@]}" "$@"
cmake --build "$build" -j"${JOBS:-2}" --target brisko

program=$(ls -t "$build"/brisko-*.exe 2>/dev/null | head -1)
[ -n "$program" ] || { echo "no brisko-<profile>.exe in $build" >&2; exit 1; }
# Static means the program imports only the system's own DLLs: a mingw runtime or library DLL
# would have to ship beside it. The print spooler is a system DLL named .drv.
imports=$($host-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p')
foreign=$(echo "$imports" | grep -viE '^(kernel32|user32|gdi32|comdlg32|comctl32|advapi32|shell32|shlwapi|ole32|oleaut32|uuid|winspool|winmm|version|ws2_32|wsock32|crypt32|bcrypt|secur32|winhttp|iphlpapi|rpcrt4|uxtheme|oleacc|msimg32|normaliz|wldap32|imm32|dwmapi|msvcrt|api-ms-win-.*)\.dll$|^winspool\.drv$' || true)
if [ -n "$foreign" ]; then
  echo "$program needs DLLs that are not the system's: $foreign" >&2
  exit 1
fi
echo "$program"
