#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (unit, net, ui, e2e).
# Extra arguments go to ctest, e.g. scripts/test.sh -L unit
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
source "$root/scripts/xvfb.sh"
cd "$BUILD_DIR"
ctest --output-on-failure "$@"
