#!/usr/bin/env bash
# The game server goes away part-way through a download: the program reports the failure,
# keeps what it has and ends; once the server is back, a new start resumes and installs the game.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

e2e_begin server_loss 18093 8 1m

e2e_launch
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
wait_until 60 e2e_partly_downloaded GameData.pak 25 || e2e_fail "the download did not start"
e2e_log "stop the server"
bash "$E2E_SOURCE/scripts/game_server.sh" stop "$E2E_SERVER"
e2e_wait_exit 120
[ "$E2E_STATUS" -eq 1 ] || e2e_fail "the failed run ended with status $E2E_STATUS, expected 1"
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run1.dialogs" "0|Error|E_UNEXPECTED"
unexpected=$("${E2E_CHECK[@]}" message "$E2E_WWW" E_UNEXPECTED)
e2e_run_log | grep -F "[E] $unexpected" >/dev/null || e2e_fail "the day log has no error record with the failure text"
record="$(e2e_work_folder)resumer.xml"
[ -f "$record" ] || e2e_fail "no resume record after the failed download"
kept=$("${E2E_CHECK[@]}" kept "$E2E_WWW" "$E2E_INSTALL" "$record")
e2e_log "kept $kept bytes"
"${E2E_CHECK[@]}" desktop "$E2E_WWW" "$E2E_HOME" "$E2E_INSTALL" --continue-program "$E2E_PROGRAM"
cp "$record" "$E2E_DIR/resumer-run1.xml"

e2e_log "server back, start again and resume"
# Back without a cap: the resume is not what this scenario times.
bash "$E2E_SOURCE/scripts/game_server.sh" start "$E2E_SERVER" "$E2E_PORT" 0
e2e_launch
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"

e2e_check_installed
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run2.dialogs"
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START" "$E2E_DIR/resumer-run1.xml"
e2e_log "server_loss: passed"
