#!/usr/bin/env bash
# The Windows stage: the libraries (scripts/windows-deps.sh: cached, built from Debian's source
# packages on a new machine), the Windows program and its test programs (WINDOWS_BUILD_DIR,
# default build-windows), then every test labelled "windows" under Wine inside Xvfb: the unit
# and net suites and the scenarios of the real program against nginx. Each stage but the last
# says how long it took; CTest's summary ends the output. Needs the packages of the Linux stages
# (scripts/install-deps.sh: nginx, Xvfb, Python). Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cores=$(nproc)
build=${WINDOWS_BUILD_DIR:-$root/build-windows}

source "$root/scripts/stage.sh"

libraries() {
  "$root/scripts/windows-deps.sh" | tail -1
}

programs() {
  BRISKO_BUILD_TESTS=ON JOBS=$cores "$root/scripts/build-windows.sh" "$build" >/dev/null
  cmake --build "$build" -j"$cores"
}

stage windows-libraries libraries
stage windows-build programs
source "$root/scripts/xvfb.sh"
cd "$build" && ctest --output-on-failure -j"$cores" -L windows "$@"
