#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan+UBSan, libFuzzer) and runs each in turn for a bounded
# time, one at a time and at low priority.
#   scripts/fuzz.sh [seconds per target, default 60] [ctest options, e.g. -R fuzz_base64]
# FUZZ_BUILD_DIR picks the build folder (default build-fuzz). New inputs are kept in the build
# folder's working corpus (fuzz/corpus/<name>), so later runs go deeper; crashing inputs are
# saved under fuzz/artifacts/<name>/ there. A longer time gives a deeper run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRISKO_FUZZ=ON -DBRISKO_BUILD_TESTS=OFF -DBRISKO_BUILD_BENCH=OFF >/dev/null
fi
cmake -S "$root" -B "$build" -DBRISKO_FUZZ=ON -DBRISKO_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build "$build" --target brisko_fuzz_targets -j"$(nproc)"

log="$build/fuzz/last-run.log"
status=0
(cd "$build" && nice -n 10 ctest -L fuzz -V "$@") >"$log" 2>&1 || status=$?

# One line per target: how many inputs ran and how the run ended.
awk '
  /^ *Start +[0-9]+: fuzz_/ { id = $2; sub(":", "", id); name[id] = $3 }
  /stat::number_of_executed_units:/ { id = $1; sub(":", "", id); runs[id] = $NF }
  /Test +#[0-9]+: fuzz_/ { id = $0; sub(/.*#/, "", id); sub(/:.*/, "", id);
                           result[id] = ($0 ~ /Passed/) ? "passed" : "FAILED" }
  END { for (id in name) printf "%-28s %12s runs  %s\n", name[id], runs[id] ? runs[id] : "?", result[id] }
' "$log" | sort
grep -E '^[0-9]+: (==[0-9]+==ERROR|SUMMARY|fuzz check failed|artifact_prefix|Test unit written)' "$log" || true
tail -n 3 "$log"
exit $status
