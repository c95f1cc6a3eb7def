#!/usr/bin/env bash
# The program ends without a player's stop while its big data pack comes over several
# connections, and each next run goes on from what the last one left.
#
# Crashes: the program is killed outright (SIGKILL) three times while the pack comes in, each
# time at a further point and only once the run has added bytes of its own, and once while it
# unpacks the archives. Every restart finds a resume record and goes on from it; the last run
# installs the game byte-exact, and over all runs the server sent at most 1.25 times the game's
# size.
#
# Termination requests (SIGTERM, as at log-out or shut-down), in a fresh home: an idle window
# just ends; mid-download the program ends like a stop that keeps the files (status 0, no message
# box, a resume record that matches the disk, the "continue" shortcut), and a second request while
# it winds down changes nothing; while the resumable download waits for its button the record
# stays. The next run asks for no kept byte again and installs the game byte-exact.
#
# Each part prints the bytes the server sent for the game's files.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

readonly PACK=GameData.pak
# A 40 MiB pack: more than one segment, so it comes over several connections.
readonly GAME_MB=80
# Textures.zip also holds this many MiB of zeros, a few KiB to fetch but long enough to unpack
# that the kill lands in the middle.
readonly ZEROS_MB=256
# Per connection while the pack comes in up to a kill or a termination request. A kill loses what
# came since the last record was written, a stop what the server pushed into the sockets while the
# program wound down: slow enough that either stays a small part of the game, and that a run lasts
# some seconds before each kill.
readonly SLOW_RATE=256k
# Per connection for everything else.
readonly FAST_RATE=4m
# Percent of the pack on disk at each kill.
readonly KILL_POINTS=(20 45 70)
# Bytes of the pack a run must add before it is killed.
readonly RUN_GAIN=$((1024 * 1024))
readonly MOST_SENT_PERCENT=125
readonly TERM_POINT=15
readonly TERM_TO_EXIT=30
readonly KILLED_STATUS=$((128 + 9))
readonly GAME_PATH=/installer/Quorlan/game/

e2e_begin crash_resume 18105 "$GAME_MB" "$SLOW_RATE" --zeros-mb "$ZEROS_MB"
game_bytes=$(cat "$E2E_WWW$GAME_PATH"* | wc -c)
e2e_log "the game's files hold $game_bytes bytes"

# Bytes of the game's files (or of the file $2) the server sent after access-log line $1.
sent_since() {
  tail -n +$(($1 + 1)) "$E2E_ACCESS_LOG" | awk -v path="$GAME_PATH${2:-}" \
    'index($2, path) == 1 { sum += $4 } END { printf "%d", sum }'
}

# check_sent_share FROM WHAT: the bytes sent since line FROM against the game's size; prints both
# and fails the part when the share is over the bound.
check_sent_share() {
  local sent percent
  sent=$(sent_since "$1")
  percent=$((sent * 100 / game_bytes))
  e2e_log "$2: the server sent $sent bytes for a game of $game_bytes ($percent %)"
  [ $((sent * 100)) -le $((game_bytes * MOST_SENT_PERCENT)) ] ||
    problems+=("$2: the server sent $sent bytes, $percent % of the game, more than $MOST_SENT_PERCENT %")
}

# serve_at RATE: the game server again, capped at RATE per connection.
serve_at() {
  bash "$E2E_SOURCE/scripts/game_server.sh" start "$E2E_SERVER" "$E2E_PORT" "$1"
}

# The work folder's resume record; a path that does not exist while there is no work folder.
# True when no client is connected to the game server.
server_idle() {
  [ -z "$(ss -Htn state established "( sport = :$E2E_PORT )")" ]
}

record_path() {
  local work
  work=$(e2e_work_folder)
  echo "${work:-$E2E_DIR/no-work-folder/}resumer.xml"
}

# True once the pack holds $1 percent and the run added RUN_GAIN bytes to the $2 it started with.
pack_reached() {
  e2e_partly_downloaded "$PACK" "$1" && [ "$(e2e_written "$PACK")" -ge $(($2 + RUN_GAIN)) ]
}

# A new run that goes on with the download: the resume button after a crash or a kept stop,
# the download button when no record was left. Both sit at the same place.
launch_and_start() {
  e2e_launch
  e2e_wait_frame
  run_start_bytes=$(e2e_written "$PACK")
  e2e_click "$E2E_START_BUTTON"
}

kill_hard() {
  local written
  written=$(e2e_written "$PACK")
  kill -KILL "$E2E_PID" || e2e_fail "run $E2E_RUN was gone before the kill"
  e2e_wait_exit 30
  [ "$E2E_STATUS" -eq "$KILLED_STATUS" ] || e2e_fail "run $E2E_RUN ended with $E2E_STATUS before the kill"
  # nginx logs a request once it finds its client gone.
  wait_until 30 server_idle || e2e_fail "nginx still serves the killed run"
  e2e_log "killed with $written bytes of $PACK on disk; this run was sent $(sent_since "$E2E_LOG_START" "$PACK")" \
    "bytes of it, all runs $(sent_since "$crash_log_start") bytes of the game"
  if [ -f "$(record_path)" ]; then
    e2e_log "a resume record is left"
  else
    e2e_log "no resume record is left"
    problems+=("no resume record after the kill of run $E2E_RUN")
  fi
}

problems=()

e2e_log "crashes: $PACK fetched at $SLOW_RATE per connection until the last kill"
crash_start=$SECONDS
crash_log_start=$(wc -l <"$E2E_ACCESS_LOG")
launch_and_start
for point in "${KILL_POINTS[@]}"; do
  wait_until 180 pack_reached "$point" "$run_start_bytes" ||
    e2e_fail "run $E2E_RUN did not bring $PACK to $point %"
  kill_hard
  [ "$point" != "${KILL_POINTS[-1]}" ] || serve_at "$FAST_RATE"
  launch_and_start
done

e2e_log "wait for the unpacking"
wait_until "$E2E_DOWNLOAD_WAIT" test -d "$E2E_INSTALL/textures" || e2e_fail "run $E2E_RUN did not start unpacking"
kill_hard
[ -f "$E2E_INSTALL/Textures.zip" ] || e2e_fail "the unpacking ended before the kill"

launch_and_start
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"
e2e_check_installed
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run$E2E_RUN.dialogs"
check_sent_share "$crash_log_start" "crashes"
e2e_log "crashes took $((SECONDS - crash_start)) s"

e2e_log "termination requests, in a fresh home: $PACK fetched at $SLOW_RATE per connection until the request"
term_start=$SECONDS
rm -rf "$E2E_HOME"
mkdir -p "$E2E_HOME"
term_log_start=$(wc -l <"$E2E_ACCESS_LOG")

e2e_log "an idle window"
e2e_launch
e2e_wait_frame
kill -TERM "$E2E_PID"
e2e_wait_exit "$TERM_TO_EXIT"
[ "$E2E_STATUS" -eq 0 ] || e2e_fail "the idle window ended with $E2E_STATUS on a termination request"
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run$E2E_RUN.dialogs"
[ ! -e "$(record_path)" ] || e2e_fail "the idle window left a resume record"

e2e_log "mid-download"
serve_at "$SLOW_RATE"
launch_and_start
wait_until 60 pack_reached "$TERM_POINT" "$run_start_bytes" || e2e_fail "the download did not start"
kill -TERM "$E2E_PID"
# The record is written before the workers wind down: a second request now meets the wind-down.
wait_until "$TERM_TO_EXIT" test -f "$(record_path)" || e2e_fail "no resume record after the request"
if kill -HUP "$E2E_PID" 2>/dev/null; then
  e2e_log "a second request during the wind-down"
fi
e2e_wait_exit "$TERM_TO_EXIT"
[ "$E2E_STATUS" -eq 0 ] || e2e_fail "the terminated run ended with status $E2E_STATUS, expected 0"
wait_until 30 server_idle || e2e_fail "nginx still serves the terminated run"
serve_at "$FAST_RATE"
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run$E2E_RUN.dialogs"
kept=$("${E2E_CHECK[@]}" kept "$E2E_WWW" "$E2E_INSTALL" "$(record_path)")
e2e_log "kept $kept bytes; the server sent this run $(sent_since "$E2E_LOG_START") bytes of the game"
"${E2E_CHECK[@]}" desktop "$E2E_WWW" "$E2E_HOME" "$E2E_INSTALL" --continue-program "$E2E_PROGRAM"
record="$E2E_DIR/resumer-terminated.xml"
cp "$(record_path)" "$record"

e2e_log "while the resume button waits"
e2e_launch
e2e_wait_frame
kill -TERM "$E2E_PID"
e2e_wait_exit "$TERM_TO_EXIT"
[ "$E2E_STATUS" -eq 0 ] || e2e_fail "the waiting window ended with $E2E_STATUS on a termination request"
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run$E2E_RUN.dialogs"
cmp -s "$record" "$(record_path)" || e2e_fail "the resume record changed while nothing was fetched"

launch_and_start
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"
e2e_check_installed
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START" "$record" \
  --segmented "$PACK" --least-segments 1
check_sent_share "$term_log_start" "terminations"
e2e_log "terminations took $((SECONDS - term_start)) s"

if [ "${#problems[@]}" -gt 0 ]; then
  printf 'FAIL: %s\n' "${problems[@]}" >&2
  exit 1
fi
e2e_log "crash_resume: passed"
