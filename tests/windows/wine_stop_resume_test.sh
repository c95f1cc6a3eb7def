#!/usr/bin/env bash
# The Windows program under Wine, paused and resumed, then stopped with the files kept (close
# button, Yes in the stop question, OK to the shortcut notice): the continue shortcut points at
# the program; a second run resumes, fetches only the missing bytes and installs the game, and
# the continue shortcut goes.
source "$(dirname "${BASH_SOURCE[0]}")/wine_lib.sh"

w_begin wine_stop_resume 8 1m

w_launch
w_wait_frame
w_click "$E2E_START_BUTTON"
wait_until 60 w_partly_downloaded GameData.pak 10 || e2e_fail "the download did not start"

# A paused transfer stops reading: the server's answer ends in the connection's buffers while
# the file on disk stays short of it.
e2e_log "pause"
w_click "$E2E_START_BUTTON"
wait_until 60 w_transfers_ended GameData.pak 1 || e2e_fail "the server is still sending GameData.pak after the pause"
paused=$(w_size GameData.pak)
[ "$paused" -lt "$(stat -c %s "$E2E_WWW/installer/Quorlan/game/GameData.pak")" ] ||
  e2e_fail "GameData.pak was written whole although paused"
w_screenshot paused
e2e_log "resume after $paused bytes"
w_click "$E2E_START_BUTTON"
wait_until 60 w_partly_downloaded GameData.pak 40 || e2e_fail "the download did not go on after the pause"
[ "$(w_size GameData.pak)" -gt "$paused" ] || e2e_fail "GameData.pak did not grow after the resume"
w_screenshot downloading

e2e_log "close while downloading, keep the files"
w_click "$E2E_CLOSE_BUTTON"
w_answer Stop y
w_answer "Shortcut Created" Return
w_wait_exit 120
[ "$E2E_STATUS" -eq 0 ] || e2e_fail "the stopped run ended with status $E2E_STATUS, expected 0"
record="$(w_work_folder)resumer.xml"
[ -f "$record" ] || e2e_fail "no resume record after a kept stop"
cp "$record" "$E2E_DIR/resumer-run1.xml"
links=$(w_links)
[ "$links" = "Continue Quorlan download.lnk|" ] || e2e_fail "after the kept stop the desktop has \"$links\""
program_win=$(winepath -w "$W_PROGRAM")
w_expect_link "Continue Quorlan download.lnk" "$program_win" "" "${program_win%\\*}"

e2e_log "start again and resume, at the line's speed"
w_resume_to_the_end
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START" "$E2E_DIR/resumer-run1.xml"
e2e_log "$W_NAME: passed"
