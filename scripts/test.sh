#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (unit, net, ui, e2e).
# With SANITIZE=1, first an AddressSanitizer + UndefinedBehaviorSanitizer build (clang,
# ASAN_BUILD_DIR, default build-asan) runs the unit and net suites and the ui tests labelled
# "sanitize", then every fuzz target for
# FUZZ_SECONDS (default 30), one per core at a time; then the normal build runs everything, so CTest's
# summary of it ends the output. TEST_JOBS (default: the number of cores) tests run side by side;
# those that measure rates or waits run alone (tests/CMakeLists.txt). Each stage but the last says
# how long it took. Extra arguments go to the normal run's ctest, e.g. scripts/test.sh -L unit
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cores=$(nproc)
jobs=${TEST_JOBS:-$cores}
asan_build=${ASAN_BUILD_DIR:-$root/build-asan}
export BUILD_DIR=${BUILD_DIR:-$root/build}

source "$root/scripts/stage.sh"

install_packages() {
  "$root/scripts/install-deps.sh"
}

sanitizer_build() {
  # Line tables are all the sanitizers' reports need; the code is the same as with full debug
  # information, which costs a good part of this build's time.
  CC=clang CXX=clang++ cmake -S "$root" -B "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DBRISKO_FUZZ=ON -DBRISKO_BUILD_BENCH=OFF -DBRISKO_FUZZ_SECONDS="${FUZZ_SECONDS:-30}" >/dev/null
  # Only the programs of the suites run there, and the fuzz targets.
  cmake --build "$asan_build" -j"$cores" --target brisko_sanitizer_programs brisko_fuzz_targets
}

sanitizer_suites() {
  (cd "$asan_build" && ctest --output-on-failure -j"$jobs" -L 'unit|net|sanitize' -LE large)
}

# Each fuzz target keeps one core busy and shares nothing with the others.
fuzz_targets() {
  (cd "$asan_build" && ctest --output-on-failure -L fuzz -j"$cores")
}

# The benchmarks are run by hand (bench/run_benchmarks.sh), not built for the tests.
normal_build() {
  "$root/scripts/build.sh" -DBRISKO_BUILD_BENCH=OFF
}

normal_suites() {
  cd "$BUILD_DIR" && ctest --output-on-failure -j"$jobs" "$@"
}

stage packages install_packages
# Both suites run with a display, so the toolkit starts as it does in the program.
source "$root/scripts/xvfb.sh"

sanitizer_status=0
if [ "${SANITIZE:-0}" != 0 ]; then
  stage sanitizer-build sanitizer_build
  stage sanitizer-suites sanitizer_suites || sanitizer_status=$?
  stage fuzz fuzz_targets || sanitizer_status=$?
  if [ "$sanitizer_status" != 0 ]; then
    echo "The ASan+UBSan suite failed (above); the normal suite runs next, the script fails at the end."
  fi
fi

stage build normal_build
# Last, without a stage line: CTest's summary ends the output.
status=0
normal_suites "$@" || status=$?
[ "$status" != 0 ] && exit "$status"
exit "$sanitizer_status"
