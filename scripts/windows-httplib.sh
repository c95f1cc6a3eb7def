#!/usr/bin/env bash
# Cross-builds cpp-httplib, the HTTP server of the test suites, for the Windows test programs:
# Debian's source package split into a header and one implementation file (as Debian's own
# library has it) and compiled with mingw-w64 into a static library, without TLS. The prefix is
# keyed by this script's hash and the source version; a built prefix costs nothing. With zlib,
# as Debian builds it for the Linux suites: a client then decodes a gzip answer.
#
#   scripts/windows-httplib.sh   the last line printed is the prefix (include/, lib/libhttplib.a)
#
# Source packages need a deb-src entry, which scripts/windows-deps.sh adds.
set -euo pipefail

host=x86_64-w64-mingw32
version=$(apt-cache showsrc cpp-httplib | sed -n 's/^Version: //p' | sort -V | tail -1)
[ -n "$version" ] || { echo "no source package of cpp-httplib: run scripts/windows-deps.sh first" >&2; exit 1; }
hash=$( (sha256sum "$0"; echo "$version") | sha256sum | cut -c1-12)
cache=${BRISKO_MINGW_CACHE:-$HOME/.cache/brisko}
prefix=$cache/httplib-mingw-$hash
if [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$prefix.work
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
(
  cd "$work"
  apt-get source "cpp-httplib=$version"
  source_dir=$(find . -maxdepth 1 -type d -name 'cpp-httplib-*' | head -1)
  # split.py names its input relative to the folder it is started from.
  (cd "$source_dir" && python3 ./split.py -o "$work/split")
  "$host-g++-posix" -std=c++17 -O2 -DCPPHTTPLIB_ZLIB_SUPPORT -c "$work/split/httplib.cc" -I"$work/split" \
    -o "$work/httplib.o"
  "$host-ar" rcs "$prefix/lib/libhttplib.a" "$work/httplib.o"
  cp "$work/split/httplib.h" "$prefix/include/"
) >&2
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
