#!/usr/bin/env bash
# Extraction benchmark: packs a mixed tree of a few hundred MB (random and text-like files in
# nested folders) and times our extraction worker against `unzip -o -q` and `bsdtar -xf`,
# alternately, printing each median and the ratios.
#   SIZE_MB (default 300), RUNS (default 5), BUILD_DIR (default <root>/build), WORK_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
size_mb=${SIZE_MB:-300}
runs=${RUNS:-5}

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target extract_bench -j2 >/dev/null
bench="$build/bench/extract_bench"

work=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/brisko-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$bench" generate "$work/src" "$size_mb"
(cd "$work/src" && zip -q -r "$work/game.zip" .)
rm -rf "$work/src"
# Warm the archive into the page cache once; the first round of the program warms the rest.
cat "$work/game.zip" >/dev/null

"$bench" run "$work/game.zip" "$runs"
