#!/usr/bin/env bash
# The collector goes silent after the registration. Mid-download the window manager asks the
# window to close (as Alt+F4 or a dock does): the stop question comes, "keep" leaves the resume
# record and the shortcut, and the program ends within seconds whatever the collector does. The
# next run resumes and installs the game byte-exact.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

readonly COLLECTOR_PORT=18102
# The time a kept stop may take from the answer to the end of the program.
readonly STOP_TO_EXIT=10

e2e_begin window_manager_close 18101 8 1m
python3 "$E2E_SOURCE/scripts/make_sample_game.py" "$E2E_WWW" --base-url "http://127.0.0.1:$E2E_PORT" \
  --collector-url "http://127.0.0.1:$COLLECTOR_PORT" --size-mb 8 >/dev/null
setsid python3 "$E2E_SOURCE/tests/e2e/silent_collector.py" "$COLLECTOR_PORT" "$E2E_WWW" \
  >"$E2E_DIR/collector.out" 2>&1 &
E2E_ALL_PIDS+=("$!")
wait_until 30 curl -sf -o /dev/null "http://127.0.0.1:$COLLECTOR_PORT/collector/throwinterval" ||
  e2e_fail "the collector did not start"

e2e_launch "$E2E_YES"
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
wait_until 60 e2e_partly_downloaded GameData.pak 25 || e2e_fail "the download did not start"
e2e_screenshot downloading
e2e_log "the window manager closes the window"
start=$SECONDS
"$E2E_BUILD/test-programs/brisko_wm_close" "$E2E_FRAME"
# The dialog answerer answers the question at once; from there the program must end soon.
e2e_wait_exit "$STOP_TO_EXIT"
e2e_log "ended $((SECONDS - start)) s after the close request"
e2e_check_kept_stop

e2e_log "start again with the collector answering, and resume"
# Only the configuration changes: rewriting the game files would make them a new version.
sed -i "s|http://127.0.0.1:$COLLECTOR_PORT|http://127.0.0.1:$E2E_PORT|g" "$E2E_WWW"/installer/Quorlan/config/*.xml
e2e_rate 0
e2e_launch
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"

e2e_check_installed
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START" "$E2E_DIR/resumer-run1.xml"
e2e_log "window_manager_close: passed"
