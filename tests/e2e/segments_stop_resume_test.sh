#!/usr/bin/env bash
# A player stops while a big file comes over several connections and keeps the files; the
# record keeps the file's head and the segments beyond it, and the next run asks only for the
# bytes in between, never again for a kept one, and installs the game byte-exact.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

readonly PACK=GameData.pak

# Capped connections as in the connections scenario, a smaller game; slow enough that the close
# click and the stop question land long before the pack is whole.
readonly SLOW_RATE=2m
e2e_begin segments_stop_resume 18107 128 "$SLOW_RATE"

e2e_launch "$E2E_YES"
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
wait_until 60 e2e_partly_downloaded "$PACK" 30 || e2e_fail "the download did not start"
e2e_log "close while the pack comes over several connections, keep the files"
e2e_click "$E2E_CLOSE_BUTTON"
e2e_wait_exit 120
e2e_check_kept_stop
record="$E2E_DIR/resumer-run1.xml"
segments=$(grep -c '<segment ' "$record" || true)
[ "$segments" -ge 1 ] || e2e_fail "the record keeps no segment beyond the pack's head"
e2e_log "the record keeps $segments segment(s) beyond the head"

e2e_log "start again and resume, at the line's speed"
e2e_rate 0
e2e_launch
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"

e2e_check_installed
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START" "$record" \
  --segmented "$PACK" --least-segments 1
e2e_log "segments_stop_resume: passed"
