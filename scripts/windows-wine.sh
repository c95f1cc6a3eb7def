#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine in a Wine prefix of its own, made fresh for this run and
# removed after it, with a scratch HOME: Wine links the prefix's Desktop and Documents into
# HOME. The program's exit status is this script's.
#
#   scripts/windows-wine.sh program.exe [argument ...]
# WINE_KEEP_PREFIX=<folder> keeps the prefix there (for reading the registry or shortcuts after).
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brisko-wine.XXXXXX")
cleanup() {
  # The prefix's wineserver outlives the program by a few seconds unless told to go.
  WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
  [ -n "${WINE_KEEP_PREFIX:-}" ] || rm -rf "$scratch"
}
export WINEPREFIX=${WINE_KEEP_PREFIX:-$scratch/prefix}
export HOME=$scratch/home
export WINEDEBUG=${WINEDEBUG:--all}
# No menu entries or file associations written into HOME.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
mkdir -p "$HOME" "$WINEPREFIX"
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
set +e
wine "$@"
status=$?
set -e
exit $status
