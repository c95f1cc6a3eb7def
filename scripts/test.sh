#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (unit, net, ui, e2e).
# With SANITIZE=1, first an AddressSanitizer + UndefinedBehaviorSanitizer build (clang,
# ASAN_BUILD_DIR, default build-asan) runs the unit and net suites and every fuzz target for
# FUZZ_SECONDS (default 30) each; then the normal build runs everything, so CTest's summary of it
# ends the output. Extra arguments go to the normal run's ctest, e.g. scripts/test.sh -L unit
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
# Both suites run with a display, so the toolkit starts as it does in the program.
source "$root/scripts/xvfb.sh"

sanitizer_status=0
if [ "${SANITIZE:-0}" != 0 ]; then
  asan_build=${ASAN_BUILD_DIR:-$root/build-asan}
  CC=clang CXX=clang++ cmake -S "$root" -B "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRISKO_FUZZ=ON -DBRISKO_BUILD_BENCH=OFF -DBRISKO_FUZZ_SECONDS="${FUZZ_SECONDS:-30}" >/dev/null
  # Only the programs of the suites run there: test programs named like their sources, and the
  # fuzz targets.
  targets=(brisko_fuzz_targets)
  while read -r name; do
    if [ -f "$root/tests/${name%%_*}/${name#*_}.cpp" ]; then targets+=("$name"); fi
  done < <(cd "$asan_build" && ctest -N -L 'unit|net' | sed -n 's/^ *Test *#[0-9]*: //p')
  cmake --build "$asan_build" -j"$(nproc)" --target "${targets[@]}"
  (cd "$asan_build" && ctest --output-on-failure -L 'unit|net|fuzz') || sanitizer_status=$?
  if [ "$sanitizer_status" != 0 ]; then
    echo "The ASan+UBSan suite failed (above); the normal suite runs next, the script fails at the end."
  fi
fi

export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$BUILD_DIR"
status=0
ctest --output-on-failure "$@" || status=$?
[ "$status" != 0 ] && exit "$status"
exit "$sanitizer_status"
