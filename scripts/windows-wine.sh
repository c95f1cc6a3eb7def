#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine in a Wine prefix of its own, made fresh for this run and
# removed after it, with a scratch HOME: Wine links the prefix's Desktop and Documents into
# HOME. The program's exit status is this script's.
#
#   scripts/windows-wine.sh program.exe [argument ...]
# WINE_KEEP_PREFIX=<folder> keeps the prefix there (for reading the registry or shortcuts after).
#
# Making a prefix (wineboot) takes about ten seconds; each run gets a copy of one made once per
# Wine version and user instead (under BRISKO_WINE_TEMPLATES, default the temporary folder),
# which takes a fraction of a second and holds the same files.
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
trap cleanup EXIT

templates=${BRISKO_WINE_TEMPLATES:-${TMPDIR:-/tmp}}
template=$templates/brisko-wine-template-$(id -u)-$(wine --version | tr -c 'A-Za-z0-9.\n-' _)
# Test programs start side by side: one of them makes the template, the others wait for it.
# Making one takes seconds; the bound only ends a Wine that hangs.
template_wait=300
make_template() {
  exec 9>"$template.lock"
  flock -w "$template_wait" 9 || { echo "no Wine prefix template after $template_wait s" >&2; return 1; }
  [ -e "$template/.complete" ] && return 0
  local work=$template.work
  # Called in a condition, where errexit does not hold: each step says its own failure.
  rm -rf "$work" "$template" && mkdir -p "$work/home" "$work/prefix" || return 1
  HOME=$work/home WINEPREFIX=$work/prefix timeout "$template_wait" wineboot -i >/dev/null 2>&1 ||
    { echo "wineboot could not make the Wine prefix template" >&2; return 1; }
  WINEPREFIX=$work/prefix timeout "$template_wait" wineserver -w || return 1
  touch "$work/.complete" && mv "$work" "$template"
}
[ -e "$template/.complete" ] || (make_template) || exit 1

mkdir -p "$HOME"
if [ -e "$WINEPREFIX" ]; then
  # A kept prefix from an earlier run: brought up to date, never replaced.
  wineboot -i >/dev/null 2>&1
else
  mkdir -p "$(dirname "$WINEPREFIX")"
  cp -a "$template/prefix" "$WINEPREFIX"
  cp -a "$template/home/." "$HOME"
  # The prefix's user folders link into the HOME it was made with: point them at this run's.
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    case $target in
      "$template.work/home"*) ln -sfn "$HOME${target#"$template.work/home"}" "$link" ;;
    esac
  done < <(find "$WINEPREFIX" -type l -print0)
fi
set +e
wine "$@"
status=$?
set -e
exit $status
