#!/usr/bin/env bash
# Installs what is missing, builds, and starts the downloader.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
source "$root/scripts/xvfb.sh"
exec "$BUILD_DIR/brisko"
