#!/usr/bin/env bash
# A server that caps each connection, as many mirrors and CDNs do: the game is installed once by a
# build that fetches every file over one connection and once by the default build, which splits
# the big data pack over several. Both installs are byte-exact; the default build asks for every
# byte of the pack once, in several ranges inside the file, and finishes sooner.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

# 192 MiB of game: a 96 MiB data pack of random bytes (nothing for compression to gain, so the
# cap bites), the rest small enough to stay on one connection in both runs.
readonly GAME_MB=192
readonly RATE=8m
readonly PACK=GameData.pak
# Several ranges: at least as many as the default build's connections.
readonly LEAST_RANGES=4

e2e_begin connections 18103 "$GAME_MB" "$RATE"
default_program=$E2E_PROGRAM
one_connection_program="$E2E_BUILD/test-programs/e2e-$E2E_PORT-one-connection/brisko"
[ -x "$one_connection_program" ] || e2e_fail "$one_connection_program is not built"

# install_with PROGRAM: a fresh home, one complete install; sets ELAPSED (seconds from the click
# on the download button to the program's end).
install_with() {
  rm -rf "$E2E_HOME"
  mkdir -p "$E2E_HOME"
  E2E_PROGRAM=$1
  e2e_launch
  e2e_wait_frame
  local started
  started=$(date +%s.%N)
  e2e_click "$E2E_START_BUTTON"
  e2e_wait_exit "$E2E_DOWNLOAD_WAIT"
  ELAPSED=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  e2e_check_installed
  "${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run$E2E_RUN.dialogs"
}

pack_ranges() {
  tail -n +$((E2E_LOG_START + 1)) "$E2E_ACCESS_LOG" | awk -v uri="/installer/Quorlan/game/$PACK" \
    '$1 == "GET" && $2 == uri { printf "%s%s(%s %s B)", sep, $6, $3, $4; sep = " " }'
}

e2e_log "one connection per file"
install_with "$one_connection_program"
one_time=$ELAPSED
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START"
e2e_log "one connection: ${one_time} s; $PACK asked as $(pack_ranges)"

e2e_log "the default build"
install_with "$default_program"
default_time=$ELAPSED
e2e_log "default build: ${default_time} s; $PACK asked as $(pack_ranges)"
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START" \
  --segmented "$PACK" --least-segments "$LEAST_RANGES"

e2e_log "install time at $RATE per connection: one connection ${one_time} s, default build ${default_time} s"
awk -v a="$default_time" -v b="$one_time" 'BEGIN { exit !(a < b) }' ||
  e2e_fail "the default build took ${default_time} s, no faster than one connection (${one_time} s)"
e2e_log "connections: passed"
