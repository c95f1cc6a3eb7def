#!/usr/bin/env bash
# A player stops a download part-way and keeps the files (close button, Yes), starts the
# downloader again and resumes: only the missing bytes are fetched and the game is installed.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

e2e_begin stop_resume 18092 8 1m

e2e_launch "$E2E_YES"
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
wait_until 60 e2e_partly_downloaded GameData.pak 25 || e2e_fail "the download did not start"
e2e_screenshot downloading
e2e_log "close while downloading, keep the files"
e2e_click "$E2E_CLOSE_BUTTON"
e2e_wait_exit 120
e2e_check_kept_stop

e2e_log "start again and resume, at the line's speed"
e2e_rate 0
e2e_launch
e2e_wait_frame
e2e_screenshot resume-offered
e2e_click "$E2E_START_BUTTON"
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"

e2e_check_installed
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run2.dialogs"
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START" "$E2E_DIR/resumer-run1.xml"
"${E2E_CHECK[@]}" desktop "$E2E_WWW" "$E2E_HOME" "$E2E_INSTALL" --game --continue-program "$E2E_PROGRAM"
e2e_log "stop_resume: passed"
