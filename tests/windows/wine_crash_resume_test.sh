#!/usr/bin/env bash
# The Windows program under Wine killed outright (SIGKILL to its processes, as a crash or a
# forced end) twice while its data pack comes in, each time once the run has added bytes of its
# own; each next run finds a resume record and goes on from it, the last one installs the game
# byte-exact, and over all runs the server sent at most 1.25 times the game's size.
source "$(dirname "${BASH_SOURCE[0]}")/wine_lib.sh"

readonly PACK=GameData.pak
readonly GAME_PATH=/installer/Quorlan/game/
# Percent of the pack on disk at each kill.
readonly KILL_POINTS=(30 60)
# Bytes of the pack a run must add before it is killed.
readonly RUN_GAIN=$((256 * 1024))
readonly MOST_SENT_PERCENT=125

# A kill loses at most what came since the worker's last checkpoint (every 3 s while bytes come):
# slow enough that this stays a small part of the game over both kills.
w_begin wine_crash_resume 16 256k
game_bytes=$(cat "$E2E_WWW$GAME_PATH"* | wc -c)
first_line=$(wc -l <"$E2E_ACCESS_LOG")

w_gained() {
  [ "$(w_size "$PACK")" -ge $(($1 + RUN_GAIN)) ]
}

for point in "${KILL_POINTS[@]}"; do
  w_launch
  w_wait_frame
  w_click "$E2E_START_BUTTON"
  before=$(w_size "$PACK")
  wait_until 120 w_partly_downloaded "$PACK" "$point" || e2e_fail "run $W_RUN did not reach $point % of $PACK"
  wait_until 60 w_gained "$before" || e2e_fail "run $W_RUN added no bytes of its own"
  [ -f "$(w_work_folder)resumer.xml" ] || e2e_fail "no resume record while run $W_RUN downloads"
  e2e_log "kill at $(w_size "$PACK") bytes of $PACK"
  kill -KILL -- "-$E2E_PID"
  wait_until 30 e2e_gone "$E2E_PID" || e2e_fail "run $W_RUN outlived its kill"
  E2E_PID=
  # The Wine server sees the process go; the next run must not meet what is left of it.
  wineserver -w
done

e2e_log "the last run, at the line's speed"
w_resume_to_the_end
sent=$(tail -n +$((first_line + 1)) "$E2E_ACCESS_LOG" |
  awk -v path="$GAME_PATH" 'index($2, path) == 1 { sum += $4 } END { printf "%d", sum }')
e2e_log "the server sent $sent bytes for a game of $game_bytes"
[ $((sent * 100)) -le $((game_bytes * MOST_SENT_PERCENT)) ] ||
  e2e_fail "the server sent $sent bytes, more than $MOST_SENT_PERCENT % of the game's $game_bytes"
e2e_log "$W_NAME: passed"
