#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (unit, net, ui, e2e).
# With SANITIZE=1, first an AddressSanitizer + UndefinedBehaviorSanitizer build (clang,
# ASAN_BUILD_DIR, default build-asan) runs the unit and net suites, then every fuzz target for
# FUZZ_SECONDS (default 30), one per core at a time; then the normal build runs everything, so CTest's
# summary of it ends the output. Extra arguments go to the normal run's ctest, e.g.
# scripts/test.sh -L unit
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
  # fuzz targets. Tests labelled "large" run in the normal build only.
  targets=(brisko_fuzz_targets)
  while read -r name; do
    if [ -f "$root/tests/${name%%_*}/${name#*_}.cpp" ]; then targets+=("$name"); fi
  done < <(cd "$asan_build" && ctest -N -L 'unit|net' -LE large | sed -n 's/^ *Test *#[0-9]*: //p')
  cmake --build "$asan_build" -j"$(nproc)" --target "${targets[@]}"
  (cd "$asan_build" && ctest --output-on-failure -L 'unit|net' -LE large) || sanitizer_status=$?
  # Each fuzz target keeps one core busy and shares nothing with the others.
  (cd "$asan_build" && ctest --output-on-failure -L fuzz -j"$(nproc)") || sanitizer_status=$?
  if [ "$sanitizer_status" != 0 ]; then
    echo "The ASan+UBSan suite failed (above); the normal suite runs next, the script fails at the end."
  fi
fi

export BUILD_DIR=${BUILD_DIR:-$root/build}
# The benchmarks are run by hand (bench/run_benchmarks.sh), not built for the tests.
"$root/scripts/build.sh" -DBRISKO_BUILD_BENCH=OFF
cd "$BUILD_DIR"
status=0
ctest --output-on-failure "$@" || status=$?
[ "$status" != 0 ] && exit "$status"
exit "$sanitizer_status"
